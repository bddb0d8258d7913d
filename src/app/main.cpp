#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/HeadlessApplication.h"

#ifndef CORVANE_VERSION
#define CORVANE_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    // Dates and times in the logger rows follow the system's formats.
    std::setlocale(LC_ALL, "");
    std::vector<std::string> args(argv + 1, argv + argc);
    corvane::app::CommandLine options = corvane::app::ParseCommandLine(args);
    if (options.help) {
        std::fputs(corvane::app::Usage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("corvane %s\n", CORVANE_VERSION);
        return 0;
    }
    if (!options.error.empty()) {
        std::fprintf(stderr, "corvane: %s\n", options.error.c_str());
        return 2;
    }
    for (const std::string& arg : options.unknown) {
        std::fprintf(stderr, "corvane: ignoring unknown argument \"%s\"\n", arg.c_str());
    }
    if (!options.dataDir.empty()) {
        const std::string refused = corvane::app::CheckDataDir(options.dataDir, options.warning);
        if (!refused.empty()) {
            std::fprintf(stderr, "corvane: %s\n", refused.c_str());
            return 2;
        }
    }
    if (!options.warning.empty()) {
        std::fprintf(stderr, "corvane: warning: %s\n", options.warning.c_str());
    }
    // The desktop front end is not built yet: every run is headless.
    return corvane::app::RunHeadless(options);
}
