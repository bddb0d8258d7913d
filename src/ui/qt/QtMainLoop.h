// The main loop of desktop mode: Qt's event loop. Posted tasks become queued calls on the main
// thread, in posting order.
#pragma once

#include <QObject>

#include "platform/MainLoop.h"

namespace corvane::ui::qt {

class QtMainLoop final : public platform::MainLoop {
  public:
    // Create on the main thread, after the QApplication.
    QtMainLoop() = default;
    void Post(Task task) override;
    void Quit() override;
    // Runs the tasks posted so far, on the main thread (the program end's last words).
    void RunPending() override;

  private:
    QObject m_context;  // lives on the main thread; queued calls run there
};

}  // namespace corvane::ui::qt
