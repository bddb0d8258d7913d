// The main loop of desktop mode: Qt's event loop. Posted tasks run on the main thread in
// posting order (MainThreadTasks).
#pragma once

#include "platform/MainLoop.h"
#include "ui/qt/MainThreadTasks.h"

namespace corvane::ui::qt {

class QtMainLoop final : public platform::MainLoop {
  public:
    // Create on the main thread, after the QApplication.
    QtMainLoop() = default;
    void Post(Task task) override;
    void Quit() override;
    // Runs the tasks posted so far, on the main thread (the program end's last words).
    void RunPending() override;

    MainThreadTasks& Tasks() { return m_tasks; }

  private:
    MainThreadTasks m_tasks;
};

}  // namespace corvane::ui::qt
