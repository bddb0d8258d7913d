// Stand-ins for what the desktop supplies to the logger windows (the views, the tray) and a
// message maker; the dialogs are answered by support/ScriptedInteraction.h. The Qt front end is
// not part of these tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "syslog/SyslogMessage.h"
#include "windows/LogWindow.h"
#include "windows/LogWindows.h"

namespace corvane::windows::test {

inline syslog::TIdSysLogMessage MakeMessage(std::string text, std::string peer = "10.0.0.1",
                                            int pri = 13, std::string hostname = "host1",
                                            platform::LocalDateTime stamp = {2024, 3, 5, 14, 7, 9,
                                                                             0}) {
    syslog::TIdSysLogMessage message;
    message.SetPri(pri);
    message.SetPeer(std::move(peer));
    message.SetHostname(std::move(hostname));
    message.SetTimeStamp(stamp);
    message.Msg.Text = std::move(text);
    return message;
}

// What a view was told, in order; the tray accepts icons unless told otherwise.
struct ViewLog {
    bool trayWorks = true;
    std::vector<std::string> calls;
};

class RecordingView final : public LogWindowView {
  public:
    explicit RecordingView(std::shared_ptr<ViewLog> log) : m_log(std::move(log)) {}
    bool AddTrayIcon() override {
        m_log->calls.push_back(m_log->trayWorks ? "AddTrayIcon" : "AddTrayIcon failed");
        return m_log->trayWorks;
    }
    void RemoveTrayIcon() override { m_log->calls.push_back("RemoveTrayIcon"); }
    void ShowWindow(bool fromTray) override {
        m_log->calls.push_back(fromTray ? "ShowFromTray" : "Show");
    }
    void HideWindow() override { m_log->calls.push_back("Hide"); }
    void StateChanged(LogWindowAspect) override {}

  private:
    std::shared_ptr<ViewLog> m_log;
};

inline std::shared_ptr<ViewLog> AttachRecordingView(LogWindowModel& window) {
    auto log = std::make_shared<ViewLog>();
    window.AttachView(std::make_unique<RecordingView>(log));
    return log;
}

// A shell whose views record into one shared log per window caption.
class RecordingShell final : public LogWindowShell {
  public:
    bool shellRunning = true;
    std::vector<std::pair<int, std::string>> menuEntries;
    std::vector<std::pair<std::string, std::shared_ptr<ViewLog>>> views;

    bool IsShellRunning() const override { return shellRunning; }
    std::unique_ptr<LogWindowView> WindowCreated(LogWindowModel& window, bool) override {
        auto log = std::make_shared<ViewLog>();
        views.emplace_back(window.Caption(), log);
        return std::make_unique<RecordingView>(log);
    }
    void AddWindowsMenuEntry(int index, const std::string& caption) override {
        menuEntries.emplace_back(index, caption);
    }
    std::shared_ptr<ViewLog> ViewOf(const std::string& caption) const {
        for (const auto& [name, log] : views) {
            if (name == caption) {
                return log;
            }
        }
        return nullptr;
    }
};

}  // namespace corvane::windows::test
