// What the logger window registry needs of the desktop: a form for every window, that a desktop
// session runs, and the "&Windows" menu entries (which the main window adds).
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "platform/UserInteraction.h"
#include "ui/qt/LogWindowForm.h"
#include "ui/qt/MainThreadTasks.h"
#include "ui/qt/SlotGuard.h"
#include "ui/qt/TrayIcon.h"
#include "windows/LogWindows.h"

namespace corvane::ui::qt {

class DesktopShell final : public windows::LogWindowShell {
  public:
    DesktopShell(platform::UserInteraction& interaction, TraySystem& tray, MainThreadTasks& tasks)
        : m_interaction(interaction), m_tray(tray), m_tasks(tasks) {}

    // The desktop program runs only in a desktop session (a display), so its shell runs. The
    // notification area is another matter: where there is none, hiding to it minimizes.
    bool IsShellRunning() const override { return true; }
    std::unique_ptr<windows::LogWindowView> WindowCreated(windows::LogWindowModel& window,
                                                          bool root) override;
    void AddWindowsMenuEntry(int index, const std::string& caption) override;

    // The main window, once it exists; entries asked for before are kept and handed over.
    void SetWindowsMenu(std::function<void(int, const std::string&)> addEntry);
    // Where errors that escape the windows' slots and the main thread's tasks go, once the main
    // window is there (before: standard error).
    void SetErrorReport(ErrorReport report);
    // What a logger window's "&Test Against Filter Rules" does, once the main window is there.
    void SetRowTester(RowTester tester) { m_rowTester = std::move(tester); }
    // The notification area has come: windows minimized in its place go into it.
    void MoveMinimizedIntoTray();
    // The form of the root window, once made.
    TfrmLogWindow* RootForm() const { return m_rootForm; }

  private:
    platform::UserInteraction& m_interaction;
    TraySystem& m_tray;
    MainThreadTasks& m_tasks;
    std::function<void(int, const std::string&)> m_addEntry;
    std::vector<std::pair<int, std::string>> m_waitingEntries;
    TfrmLogWindow* m_rootForm = nullptr;
    std::vector<QPointer<TfrmLogWindow>> m_forms;
    ErrorReport m_reportError;
    RowTester m_rowTester;
};

}  // namespace corvane::ui::qt
