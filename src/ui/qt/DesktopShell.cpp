#include "ui/qt/DesktopShell.h"

#include "ui/qt/LogWindowForm.h"

namespace corvane::ui::qt {

std::unique_ptr<ui::LogWindowView> DesktopShell::WindowCreated(ui::TfrmLogWindow& window,
                                                               bool root) {
    auto view = std::make_unique<LogWindowFormView>(window, m_interaction, m_tray, m_tasks);
    if (root) {
        m_rootForm = view->Form();
    }
    return view;
}

void DesktopShell::AddWindowsMenuEntry(int index, const std::string& caption) {
    if (m_addEntry) {
        m_addEntry(index, caption);
    } else {
        m_waitingEntries.emplace_back(index, caption);
    }
}

void DesktopShell::SetWindowsMenu(std::function<void(int, const std::string&)> addEntry) {
    m_addEntry = std::move(addEntry);
    if (m_addEntry) {
        for (const auto& [index, caption] : m_waitingEntries) {
            m_addEntry(index, caption);
        }
        m_waitingEntries.clear();
    }
}

}  // namespace corvane::ui::qt
