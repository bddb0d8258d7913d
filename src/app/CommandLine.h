// The program's switches: -port=N, -datadir=PATH, -headless, -console. A switch may begin
// with "-", "--", "/" or "\", and letter case is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::app {

struct CommandLine {
    std::uint16_t port = 514;
    std::string dataDir;  // empty: the executable's directory
    bool headless = false;
    bool console = false;
    std::vector<std::string> unknown;  // switches nobody understood, as given
    std::string error;                 // a value that could not be used, e.g. a bad port
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The directory of the running executable with a trailing "/".
std::string ExecutableDir();
// The path with exactly one trailing "/".
std::string WithTrailingSlash(std::string path);

}  // namespace corvane::app
