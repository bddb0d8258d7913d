/*
 * Gives each logger window its Qt form and hands menu entries on, keeping entries that come before
 * the menu in a waiting list that SetWindowsMenu empties in order.
 */
#include "ui/qt/DesktopShell.h"

#include "ui/qt/LogWindowForm.h"

namespace corvane::ui::qt {

std::unique_ptr<windows::LogWindowView> DesktopShell::WindowCreated(windows::LogWindowModel& window,
                                                                    bool root) {
    auto view = std::make_unique<LogWindowFormView>(window, m_interaction, m_tray, m_tasks,
                                                    m_reportError, &m_rowTester);
    if (root) {
        m_rootForm = view->Form();
    }
    // A QPointer turns null when its form is destroyed, so closed windows are dropped here and the
    // list does not grow with them.
    std::erase_if(m_forms, [](const QPointer<TfrmLogWindow>& form) { return form.isNull(); });
    m_forms.emplace_back(view->Form());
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

void DesktopShell::MoveMinimizedIntoTray() {
    // Walks a copy, so the loop stays valid if a move changes m_forms; the null test skips forms
    // already gone.
    for (const QPointer<TfrmLogWindow>& form : std::vector(m_forms)) {
        if (form) {
            form->MoveIntoTrayIfMinimized();
        }
    }
}

void DesktopShell::SetErrorReport(ErrorReport report) {
    m_reportError = std::move(report);
    m_tasks.SetErrorReport(m_reportError);
}

}  // namespace corvane::ui::qt
