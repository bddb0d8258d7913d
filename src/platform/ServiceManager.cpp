/*
 * Registers, removes and stops a systemd service by writing its unit file and running systemctl.
 * RegisterService fills a template with values quoted by UnitWord, creates the file exclusively
 * and enables the unit; RemoveService disables the unit before deleting the file. Both call
 * systemctl only when systemd is running and the unit directory is the default one, so a
 * redirected directory just gains or loses its file. These calls go through RunSystemctl, which
 * spawns the child, drains both of its pipes and returns its exit status.
 */
#include "platform/ServiceManager.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "ServiceUnitTemplate.h"
#include "platform/FileIo.h"

extern char** environ;

namespace corvane::platform {

namespace {

// systemctl's exit status when the caller lacks the rights (the LSB code).
constexpr int kSystemctlNoPermission = 4;

// How systemd reads a quoted word: where "$" starts a variable and what it refuses.
enum class WordKind { Executable, Argument, Path };

// A value systemd reads back as one word: quoted, with its escape and specifier characters
// (and "$" in arguments, the only place where it names a variable) doubled, so that no path
// can change the unit.
std::string UnitWord(std::string_view value, WordKind kind) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string word = "\"";
    for (const char c : value) {
        // Where char is signed, a byte of 0x80 or above would be negative and count as a control
        // character; with the cast, UTF-8 text passes through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {  // a line break would end the setting
            word += "\\x";
            // Two digits are written, high half first: a newline, 0x0a, becomes \x0a.
            word += kHex[byte >> 4];
            word += kHex[byte & 0xf];
            continue;
        }
        if (c == '"' || c == '\\') {
            word += '\\';
        } else if (c == '%' || (c == '$' && kind == WordKind::Argument)) {
            // The character is its own escape: 50% becomes 50%%, and $HOME becomes $$HOME as an
            // argument but stays $HOME as an executable or path.
            word += c;
        }
        word += c;
    }
    word += '"';
    return word;
}

// systemd takes no quote, backslash or control character in a program's path.
bool SystemdTakesExecutable(std::string_view path) {
    for (const char c : path) {
        if (c == '"' || c == '\'' || c == '\\' || static_cast<unsigned char>(c) < 0x20 ||
            c == 0x7f) {
            return false;
        }
    }
    // The loop finds nothing wrong in an empty path, so it is refused here.
    return !path.empty();
}

// Whether path is one of dirs or lies below it, judged by the text alone: links and ".." are not
// resolved. Each dir must end in "/", which keeps /homework out of /home/; the second test drops
// that slash so that /home itself counts too.
bool Under(std::string_view path, std::initializer_list<std::string_view> dirs) {
    for (const std::string_view dir : dirs) {
        if (path.starts_with(dir) || path == dir.substr(0, dir.size() - 1)) {
            return true;
        }
    }
    return false;
}

// Where the service's own files lie decides how far the unit can hide the rest from it.
bool UnderHome(std::string_view path) {
    return Under(path, {"/home/", "/root/", "/run/user/"});
}
bool UnderTmp(std::string_view path) {
    return Under(path, {"/tmp/", "/var/tmp/"});
}

// Replaces the first occurrence only; a field that is not in the text is passed over silently.
void Replace(std::string& text, std::string_view field, std::string_view value) {
    const auto at = text.find(field);
    if (at != std::string::npos) {
        text.replace(at, field.size(), value);
    }
}

// Reads both pipes to their end without letting either fill up.
void Drain(int outFd, int errFd, std::string* output, std::string* errors) {
    // The array carries state from round to round: a finished pipe gets the descriptor -1, which
    // poll skips, and open counts the pipes still left.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {output, errors};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event bit leads to a read, as a closed writing end may show as POLLHUP without
            // POLLIN; the read returning 0 then tells the end.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                // A pipe without a sink is read all the same, so that the child is not held up by
                // output nobody wants.
                if (sinks[i] != nullptr) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                }
            } else if (n == 0 || errno != EINTR) {
                // End of file and a real error both retire the pipe; an interrupted read leaves it
                // for the next round.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

bool InSystemdUnitDir(const std::string& dir) {
    return SystemdRunning() && dir == kDefaultUnitDir;
}

// The end is trimmed first, as a final newline would otherwise make the last line empty: "a\nb\n"
// gives "b". Text of a single line comes back whole.
std::string TrimmedLastLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    const auto newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

}  // namespace

std::string UnitDirectory() {
    const char* dir = std::getenv(kUnitDirVariable);
    if (dir == nullptr || *dir == '\0') {
        return kDefaultUnitDir;
    }
    std::string path = dir;
    // Callers append the unit name directly, and InSystemdUnitDir compares with a constant that
    // ends in "/", so /etc/systemd/system given without the slash still matches.
    if (path.back() != '/') {
        path += '/';
    }
    return path;
}

bool SystemdRunning() {
    // sd_booted returns a negative number on failure, which counts as not running.
    return sd_booted() > 0;
}

std::string ServiceUnitText(const std::string& executable, const std::string& dataDir) {
    // The writable path loses its trailing slash while -datadir keeps it; a lone "/" stays, since
    // nothing would be left of it.
    std::string dataPath = dataDir;
    if (dataPath.size() > 1 && dataPath.back() == '/') {
        dataPath.pop_back();
    }
    std::string text(kServiceUnitTemplate);
    // Option and value are quoted as one word, so a space does not split them: /opt/c and /srv/my
    // data/ give "/opt/c" "-datadir=/srv/my data/".
    Replace(text, "@CORVANE_EXEC_START@",
            UnitWord(executable, WordKind::Executable) + " " +
                UnitWord("-datadir=" + dataDir, WordKind::Argument));
    // The package's data files are the package's business; here the data directory holds
    // what the administrator put there.
    Replace(text, "@CORVANE_EXEC_START_PRE@\n", "");
    // "-": a data directory that is missing at start does not keep the service from starting.
    Replace(text, "@CORVANE_READ_WRITE_PATHS@", UnitWord("-" + dataPath, WordKind::Path));
    // A program or data directory among the home directories or in /tmp must stay visible.
    Replace(text, "@CORVANE_PROTECT_HOME@",
            UnderHome(executable) || UnderHome(dataDir) ? "read-only" : "yes");
    Replace(text, "@CORVANE_PRIVATE_TMP@",
            UnderTmp(executable) || UnderTmp(dataDir) ? "no" : "yes");
    return text;
}

bool StartedByServiceManager() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket != nullptr && *socket != '\0';
}

bool NotifyServiceManager(const char* state) {
    // sd_notify returns 0 without a notification socket and a negative number on failure. The 0
    // passed to it leaves NOTIFY_SOCKET set, so that later calls still find it.
    return sd_notify(0, state) > 0;
}

int RunSystemctl(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> words{"systemctl", "--no-ask-password"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings, so it is built once words is complete: a later insertion could
    // move them.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the pipe ends themselves out of the child; the dup2 actions below give
    // it copies as descriptors 1 and 2, which stay open.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        return -1;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    // The program blocks its ending signals and ignores SIGPIPE; systemctl gets the defaults.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipe;
    sigemptyset(&pipe);
    // An ignored signal stays ignored across exec, unlike a handled one, so SIGPIPE has to be
    // named to get its default back.
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &pipe);
    // The mask and the default set are applied only when these flags ask for them.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // Looks systemctl up on PATH; the error number is the return value, not errno.
    const int spawned =
        ::posix_spawnp(&pid, "systemctl", &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    std::string errors;
    // The writing ends had to be closed in this process first: while it held them, Drain would
    // never see the end of either pipe.
    if (spawned == 0) {
        Drain(outPipe[0], errPipe[0], output, &errors);
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    // Reaped only after the pipes have ended, as a child blocked on a full pipe would never exit.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A child killed by a signal has no exit status and gives -1, like one that never started.
    const int result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // On failure the collected standard output gives way to the error line. The earlier returns
    // for a failed pipe or spawn leave output as the caller passed it.
    if (output != nullptr && result != 0) {
        *output = TrimmedLastLine(errors);
    }
    return result;
}

ServiceChange RegisterService(const std::string& executable, const std::string& dataDir) {
    if (!SystemdTakesExecutable(executable)) {
        return {
            "systemd cannot run a program whose path holds quotes, backslashes or control "
            "characters: " +
                executable,
            {}};
    }
    const std::string dir = UnitDirectory();
    const std::string path = dir + kServiceUnitName;
    // O_EXCL also makes the unlinks below right: the file they remove is one that this call
    // created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return {"Cannot create " + path + ": " + ErrnoText(errno), {}};
    }
    const WriteResult written = WriteAll(fd, ServiceUnitText(executable, dataDir));
    // close can report a write error that came late; its errno is saved before unlink can
    // overwrite it.
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (!written.Ok() || closed != 0) {
        ::unlink(path.c_str());
        return {"Cannot write " + path + ": " + ErrnoText(written.Ok() ? closed : written.error),
                {}};
    }
    // Both returns in this branch are successes: the unit file stays, and the note says what is
    // left to do.
    if (!InSystemdUnitDir(dir)) {
        const std::string how = "systemctl enable --now " + std::string(kServiceName);
        if (!SystemdRunning()) {
            return {{},
                    "systemd is not running here; where it runs, start the service with \"" + how +
                        "\""};
        }
        return {{},
                "the unit lies outside systemd's unit directory; start the service with "
                "\"systemctl link " +
                    path + "\" and \"" + how + "\""};
    }
    // Lets systemd see the new file. The status is not looked at; the enable that follows decides
    // the outcome.
    RunSystemctl({"daemon-reload"});
    std::string why;
    if (RunSystemctl({"enable", kServiceUnitName}, &why) != 0) {
        ::unlink(path.c_str());
        // With the file gone, a later attempt is not stopped by O_EXCL, and this reload makes
        // systemd drop the unit again.
        RunSystemctl({"daemon-reload"});
        return {"systemctl enable " + std::string(kServiceUnitName) + ": " + why, {}};
    }
    return {};
}

ServiceChange RemoveService() {
    const std::string dir = UnitDirectory();
    const std::string path = dir + kServiceUnitName;
    // Checked first, so that systemctl is not asked to disable a unit that has no file here.
    if (::access(path.c_str(), F_OK) != 0) {
        return {"Cannot remove " + path + ": " + ErrnoText(errno), {}};
    }
    const bool managed = InSystemdUnitDir(dir);
    std::string why;
    // Disabled while its file still exists. A failure returns before the unlink, so the removal
    // can be tried again.
    if (managed && RunSystemctl({"disable", kServiceUnitName}, &why) != 0) {
        return {"systemctl disable " + std::string(kServiceUnitName) + ": " + why, {}};
    }
    if (::unlink(path.c_str()) != 0) {
        return {"Cannot remove " + path + ": " + ErrnoText(errno), {}};
    }
    if (managed) {
        RunSystemctl({"daemon-reload"});
    }
    return {};
}

std::string StopService() {
    if (!SystemdRunning()) {
        return "Error: OpenSCManager";
    }
    return StopServiceThroughSystemctl();
}

std::string StopServiceThroughSystemctl() {
    std::string state;
    // show prints lines such as LoadState=loaded and ActiveState=active, and succeeds for an
    // unknown unit too, so the text rather than the exit status tells whether the service exists.
    if (RunSystemctl({"show", "--property=LoadState", "--property=ActiveState", kServiceUnitName},
                     &state) != 0) {
        return "Error: OpenSCManager";
    }
    if (state.find("LoadState=loaded") == std::string::npos) {
        return "Error: OpenService";
    }
    // The property name belongs to the pattern: "active" alone would also be found in "inactive".
    if (state.find("ActiveState=inactive") != std::string::npos ||
        state.find("ActiveState=failed") != std::string::npos) {
        return "The service has not been started.";
    }
    // A unit on its way up or down is refused; other states, such as active or reloading, go on to
    // the stop request.
    if (state.find("ActiveState=activating") != std::string::npos ||
        state.find("ActiveState=deactivating") != std::string::npos) {
        return "The requested control code cannot be sent to the service because the state of "
               "the service is SERVICE_STOPPED, SERVICE_START_PENDING, or SERVICE_STOP_PENDING.";
    }
    // The stop job runs while this process goes on; waiting for it would wait for ourselves.
    const int status = RunSystemctl({"stop", "--no-block", kServiceUnitName});
    // Success means that the job was queued; the service may still be running when the caller gets
    // the empty string.
    if (status == 0) {
        return {};
    }
    if (status == kSystemctlNoPermission) {
        return "The specified handle was not opened with the necessary access.";
    }
    return "Error: ControlService";
}

}  // namespace corvane::platform
