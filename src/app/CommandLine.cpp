#include "app/CommandLine.h"

#include <unistd.h>

#include <charconv>
#include <string>

#include "core/Text.h"

namespace corvane::app {

namespace {

// The switch without its prefix, or nullopt when the argument is no switch.
std::optional<std::string_view> StripPrefix(std::string_view arg) {
    if (arg.starts_with("--")) {
        return arg.substr(2);
    }
    if (!arg.empty() && (arg[0] == '-' || arg[0] == '/' || arg[0] == '\\')) {
        return arg.substr(1);
    }
    return std::nullopt;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    for (const std::string& arg : args) {
        const auto body = StripPrefix(arg);
        if (!body) {
            result.unknown.push_back(arg);
            continue;
        }
        const auto equals = body->find('=');
        const std::string name = core::AsciiLower(body->substr(0, equals));
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view{} : body->substr(equals + 1);
        if (name == "port" && equals != std::string_view::npos) {
            unsigned port = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc{} || end != value.data() + value.size() || port > 65535) {
                result.error = "Invalid port \"" + std::string(value) + "\"";
            } else {
                result.port = static_cast<std::uint16_t>(port);
            }
        } else if (name == "datadir" && equals != std::string_view::npos && !value.empty()) {
            result.dataDir = WithTrailingSlash(AbsolutePath(std::string(value)));
        } else if (name == "install" && equals == std::string_view::npos) {
            result.install = true;
        } else if (name == "uninstall" && equals == std::string_view::npos) {
            result.uninstall = true;
        } else if (name == "silent" && equals == std::string_view::npos) {
            result.silent = true;
        } else if (name == "headless" && equals == std::string_view::npos) {
            result.headless = true;
        } else if (name == "console" && equals == std::string_view::npos) {
            result.console = true;
        } else if ((name == "h" || name == "help" || name == "?") &&
                   equals == std::string_view::npos) {
            result.help = true;
        } else if (name == "version" && equals == std::string_view::npos) {
            result.version = true;
        } else if (name == "export" && equals != std::string_view::npos && !value.empty()) {
            result.exportFile = std::string(value);
        } else if (name == "import" && equals != std::string_view::npos && !value.empty()) {
            result.importFile = std::string(value);
        } else if (name == "with-passwords" && equals == std::string_view::npos) {
            result.withPasswords = true;
        } else if (name == "status" && equals == std::string_view::npos) {
            result.status = true;
        } else if (name == "reload" && equals == std::string_view::npos) {
            result.reload = true;
        } else if (name == "json" && equals == std::string_view::npos) {
            result.json = true;
        } else if (name == "socket" && equals != std::string_view::npos && !value.empty()) {
            result.socket = AbsolutePath(std::string(value));
        } else {
            result.unknown.push_back(arg);
        }
    }
    return result;
}

std::string Usage() {
    return "Usage: corvane [switch ...]\n"
           "A switch may begin with \"-\", \"--\", \"/\" or \"\\\"; letter case is ignored.\n"
           "  -INSTALL       register the systemd service CorvaneSvc (this program, this data "
           "directory), then exit\n"
           "  -UNINSTALL     remove the service, then exit\n"
           "  -SILENT        with -INSTALL or -UNINSTALL: say nothing on success\n"
           "  -port=N        UDP port to receive syslog datagrams on (default 514; 0: any free "
           "port)\n"
           "  -datadir=PATH  directory of the settings, record and error log files (default: the "
           "executable's directory)\n"
           "  -headless      run without a desktop, even when a display is available\n"
           "  -console       print every logger window row on standard output\n"
           "  -help, -h, -?  show this text and exit\n"
           "  -version       show the version and exit\n"
           "  -export=FILE   write the filter rules, monitors and log formats to FILE as JSON, "
           "then exit\n"
           "  -with-passwords  with -export: include the database passwords\n"
           "  -import=FILE   replace the filter rules, monitors and log formats with FILE's, all "
           "or none, then exit\n"
           "  -status        print the running program's counters, rules, monitors and "
           "databases, then exit (with -json: as JSON)\n"
           "  -reload        have the running program read its record and settings files "
           "again, then exit\n"
           "  -socket=PATH   the running program's control socket (default: "
           "/run/corvane/control for root, else $XDG_RUNTIME_DIR/corvane/control); on a "
           "desktop, attach to the program there\n";
}

std::string WithTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/' && path[path.size() - 2] == '/') {
        path.pop_back();
    }
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path;
}

std::string AbsolutePath(std::string path) {
    if (path.empty() || path.front() == '/') {
        return path;
    }
    std::string cwd(4096, '\0');
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
        return path;
    }
    cwd.resize(std::char_traits<char>::length(cwd.c_str()));
    return WithTrailingSlash(cwd) + path;
}

std::string ExecutablePath() {
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) {
        return {};
    }
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

std::string ExecutableDir() {
    const std::string path = ExecutablePath();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string DataDirOf(const CommandLine& options) {
    return options.dataDir.empty() ? ExecutableDir() : options.dataDir;
}

}  // namespace corvane::app
