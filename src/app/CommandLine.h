// The program's switches: -port=N, -datadir=PATH, -headless, -console, -help, -version. A
// switch may begin with "-", "--", "/" or "\", and letter case is ignored.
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
    bool help = false;                 // -h, -help, -?: print the usage and exit
    bool version = false;              // -version: print the version and exit
    std::vector<std::string> unknown;  // switches nobody understood, as given
    std::string error;                 // a value that could not be used, e.g. a bad port
    std::string warning;               // said on standard error and the status line at start
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Every switch, one line each.
std::string Usage();

// Checks a data directory named on the command line: an error text when it does not exist or
// is no directory (the program refuses to start), else "" with `warning` set when it cannot be
// written (the program runs, saving nothing).
std::string CheckDataDir(const std::string& path, std::string& warning);

// The directory of the running executable with a trailing "/".
std::string ExecutableDir();
// The path with exactly one trailing "/".
std::string WithTrailingSlash(std::string path);

}  // namespace corvane::app
