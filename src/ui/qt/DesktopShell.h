// What the logger window registry needs of the desktop: a form for every window, whether a
// notification area exists, and the "&Windows" menu entries (which the main window adds).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/UserInteraction.h"
#include "ui/LogWindows.h"
#include "ui/qt/MainThreadTasks.h"
#include "ui/qt/TrayIcon.h"

namespace corvane::ui::qt {

class TfrmLogWindow;

class DesktopShell final : public ui::LogWindowShell {
  public:
    DesktopShell(platform::UserInteraction& interaction, TraySystem& tray, MainThreadTasks& tasks)
        : m_interaction(interaction), m_tray(tray), m_tasks(tasks) {}

    // A desktop shell runs when there is a notification area to hide windows in.
    bool IsShellRunning() const override { return m_tray.Available(); }
    std::unique_ptr<ui::LogWindowView> WindowCreated(ui::TfrmLogWindow& window, bool root) override;
    void AddWindowsMenuEntry(int index, const std::string& caption) override;

    // The main window, once it exists; entries asked for before are kept and handed over.
    void SetWindowsMenu(std::function<void(int, const std::string&)> addEntry);
    // The form of the root window, once made.
    TfrmLogWindow* RootForm() const { return m_rootForm; }

  private:
    platform::UserInteraction& m_interaction;
    TraySystem& m_tray;
    MainThreadTasks& m_tasks;
    std::function<void(int, const std::string&)> m_addEntry;
    std::vector<std::pair<int, std::string>> m_waitingEntries;
    TfrmLogWindow* m_rootForm = nullptr;
};

}  // namespace corvane::ui::qt
