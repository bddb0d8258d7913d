// The program's switches: -INSTALL, -UNINSTALL, -SILENT, -port=N, -datadir=PATH, -headless,
// -console, -help, -version, -export=FILE, -import=FILE, -with-passwords, -status, -reload,
// -json, -socket=PATH. A switch may begin with "-", "--", "/" or "\", and letter case is
// ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::app {

struct CommandLine {
    bool install = false;    // register the service, then end
    bool uninstall = false;  // remove the service, then end
    bool silent = false;     // with either: no message on success
    std::uint16_t port = 514;
    std::string dataDir;  // absolute, with a trailing "/"; empty: the executable's directory
    bool headless = false;
    bool console = false;
    bool help = false;                 // -h, -help, -?: print the usage and exit
    bool version = false;              // -version: print the version and exit
    std::string exportFile;            // -export=FILE: write the rules to FILE, then exit
    std::string importFile;            // -import=FILE: replace the rules with FILE's, then exit
    bool withPasswords = false;        // -with-passwords: -export includes the passwords
    bool status = false;               // -status: print the running program's status and exit
    bool reload = false;               // -reload: ask the running program to reload, then exit
    bool json = false;                 // with -status: the status as JSON
    std::string socket;                // -socket=PATH: the running program's control socket
    std::vector<std::string> unknown;  // switches nobody understood, as given
    std::string error;                 // a value that could not be used, e.g. a bad port
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Every switch, one line each.
std::string Usage();

// The running executable's full path, and its directory with a trailing "/".
std::string ExecutablePath();
std::string ExecutableDir();
// The data directory the switches choose: -datadir, or else the executable's directory.
std::string DataDirOf(const CommandLine& options);
// The path with exactly one trailing "/".
std::string WithTrailingSlash(std::string path);
// A relative path taken from the working directory; the service runs elsewhere.
std::string AbsolutePath(std::string path);

}  // namespace corvane::app
