/*
 * Moves the general settings between a settings record and plain control values, and checks those
 * values before they are stored. ControlsFromSettings fills the controls, ValidateControls answers
 * with the first problem or an empty text, and ControlsIntoSettings then writes the values back.
 * Checking and writing both read ports through PortValue and trim the paths alike, so the values
 * that were checked are the ones stored. No state is kept between the calls.
 */
#include "ui/ConfigForm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "core/Text.h"
#include "platform/FileIo.h"

namespace corvane::ui {

namespace {

// A port box's value: blank means 0 (off); nullopt for anything but a number 0..65535.
std::optional<int> PortValue(std::string_view text) {
    text = core::TrimBlanks(text);
    if (text.empty()) {
        return 0;
    }
    // Five digits are enough for 65535, and the cap keeps the sum below at 99999 or less, so it
    // cannot overflow. Leading zeros count as digits: "000080" is refused.
    if (text.size() > 5) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value > 65535) {
        return std::nullopt;
    }
    return value;
}

// Empty when the file opens for reading and is a regular file; otherwise why not. Opened
// without waiting, so that a named pipe cannot hold the dialog up.
std::string UnreadableFileText(std::string_view what, const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return "The " + std::string(what) + " \"" + path +
               "\" cannot be read: " + platform::ErrnoText(errno);
    }
    struct stat status {};
    // Opening for reading also succeeds on a directory, hence the check of the type. It asks the
    // open descriptor, not the path, so the answer is about the very file that was opened.
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    if (!regular) {
        return "The " + std::string(what) + " \"" + path + "\" is not a file.";
    }
    return {};
}

}  // namespace

ConfigControls ControlsFromSettings(const core::TSettings& settings) {
    ConfigControls controls;
    controls.ShowMainWindowStartup = settings.ShowMainWindowStartup;
    controls.ShowLogWindowStartup = settings.ShowLogWindowStartup;
    controls.AutoScrollLogWindow = settings.AutoScrollLogWindow;
    controls.OpenNewLogWindow = settings.OpenNewLogWindow;
    controls.NewLogChoice = settings.NewLogType <= 2 ? settings.NewLogType : 0;
    controls.InstallAsService = settings.RunAsService;
    controls.TcpPort = std::to_string(settings.TcpPort);
    controls.TlsPort = std::to_string(settings.TlsPort);
    controls.TlsCert = settings.TlsCert;
    controls.TlsKey = settings.TlsKey;
    controls.TlsCa = settings.TlsCa;
    return controls;
}

void ControlsIntoSettings(const ConfigControls& controls, core::TSettings& settings) {
    settings.ShowMainWindowStartup = controls.ShowMainWindowStartup;
    settings.ShowLogWindowStartup = controls.ShowLogWindowStartup;
    settings.AutoScrollLogWindow = controls.AutoScrollLogWindow;
    settings.OpenNewLogWindow = controls.OpenNewLogWindow;
    // A choice other than 1 or 2, such as -1 for nothing chosen, is stored as 0.
    settings.NewLogType = static_cast<std::uint8_t>(
        controls.NewLogChoice == 1 ? 1 : (controls.NewLogChoice == 2 ? 2 : 0));
    settings.RunAsService = controls.InstallAsService;
    // A text that is no port leaves the record's old value in place, while a blank box gives 0 and
    // so turns the listener off.
    settings.TcpPort = PortValue(controls.TcpPort).value_or(settings.TcpPort);
    settings.TlsPort = PortValue(controls.TlsPort).value_or(settings.TlsPort);
    settings.TlsCert = core::TrimBlanks(controls.TlsCert);
    settings.TlsKey = core::TrimBlanks(controls.TlsKey);
    settings.TlsCa = core::TrimBlanks(controls.TlsCa);
}

std::string ValidateControls(const ConfigControls& controls) {
    const std::optional<int> tcpPort = PortValue(controls.TcpPort);
    if (!tcpPort) {
        return "The TCP port must be a number from 0 to 65535 (0: no TCP listener).";
    }
    const std::optional<int> tlsPort = PortValue(controls.TlsPort);
    if (!tlsPort) {
        return "The TLS port must be a number from 0 to 65535 (0: no TLS listener).";
    }
    // 0 is exempt because both listeners may be off at once.
    if (*tcpPort != 0 && *tcpPort == *tlsPort) {
        return "The TCP port and the TLS port must differ: both are " + std::to_string(*tcpPort) +
               ".";
    }
    const std::string cert(core::TrimBlanks(controls.TlsCert));
    const std::string key(core::TrimBlanks(controls.TlsKey));
    const std::string ca(core::TrimBlanks(controls.TlsCa));
    // The files matter to a running TLS listener only; while it is off, names of files that
    // are gone do not stand in the way of saving the other settings.
    if (*tlsPort == 0) {
        return {};
    }
    if (cert.empty() || key.empty()) {
        return "The TLS listener needs the server's certificate file and its key file.";
    }
    // The CA file is optional: its empty path is skipped in the loop, while the other two are
    // known to be filled in by now. The order here decides which unreadable file is reported
    // first.
    const std::pair<const char*, const std::string*> files[] = {
        {"certificate file", &cert}, {"key file", &key}, {"CA file", &ca}};
    for (const auto& [what, path] : files) {
        if (!path->empty()) {
            if (std::string text = UnreadableFileText(what, *path); !text.empty()) {
                return text;
            }
        }
    }
    return {};
}

}  // namespace corvane::ui
