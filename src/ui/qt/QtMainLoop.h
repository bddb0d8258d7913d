// The main loop of desktop mode: Qt's event loop. Posted tasks run on the main thread in
// posting order (MainThreadTasks).
#pragma once

#include <QObject>
#include <functional>

#include "platform/MainLoop.h"
#include "ui/qt/MainThreadTasks.h"

namespace corvane::ui::qt {

class QtMainLoop final : public platform::MainLoop {
  public:
    // Create on the main thread, after the QApplication.
    QtMainLoop() = default;
    void Post(Task task) override;
    // Ends the event loop, whatever the windows say: they hide to the tray on a close, and the
    // program end is not theirs to refuse.
    void Quit() override;
    // Runs the tasks posted so far, on the main thread (the program end's last words).
    void RunPending() override;

    MainThreadTasks& Tasks() { return m_tasks; }

  private:
    MainThreadTasks m_tasks;
};

// Installed on the application: a quit that the window system asks for (the session ends)
// goes to quit, the program's orderly end, instead of closing the windows first, which would
// hide them to the tray and so refuse it.
class QuitRequestFilter final : public QObject {
    Q_OBJECT
  public:
    explicit QuitRequestFilter(std::function<void()> quit, QObject* parent = nullptr);
    ~QuitRequestFilter() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void()> m_quit;
};

}  // namespace corvane::ui::qt
