#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/HeadlessApplication.h"

int main(int argc, char** argv) {
    // Dates and times in the logger rows follow the system's formats.
    std::setlocale(LC_ALL, "");
    std::vector<std::string> args(argv + 1, argv + argc);
    const corvane::app::CommandLine options = corvane::app::ParseCommandLine(args);
    if (!options.error.empty()) {
        std::fprintf(stderr, "corvane: %s\n", options.error.c_str());
        return 2;
    }
    for (const std::string& arg : options.unknown) {
        std::fprintf(stderr, "corvane: ignoring unknown argument \"%s\"\n", arg.c_str());
    }
    // The desktop front end is not built yet: every run is headless.
    return corvane::app::RunHeadless(options);
}
