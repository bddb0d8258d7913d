// The main thread's loop. Work from other threads reaches the main thread as posted tasks;
// a one-second timer drives periodic work. Desktop mode runs Qt's loop behind the same interface.
#pragma once

#include <array>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/TaskQueue.h"

namespace corvane::platform {

class MainLoop {
  public:
    using Task = std::function<void()>;
    virtual ~MainLoop() = default;
    // Runs the task on the main thread, in posting order. Safe from any thread.
    virtual void Post(Task task) = 0;
    // Asks the loop to return from Run. Safe from any thread.
    virtual void Quit() = 0;
    // Main thread: runs the tasks posted so far, once (the program end's last words).
    virtual void RunPending() {}
};

// The signals that end the program in order, in headless and desktop mode alike: SIGINT,
// SIGTERM, SIGHUP (which the front ends take as "reload" instead), SIGUSR1, SIGUSR2 and SIGALRM.
// Left to their default, each would kill the program with its queue and the monitors' progress
// unsaved.
inline constexpr std::array<int, 6> kTerminationSignals = {SIGINT,  SIGTERM, SIGHUP,
                                                           SIGUSR1, SIGUSR2, SIGALRM};

// Blocks the termination signals in the calling thread (and so in the threads it starts later)
// and returns a non-blocking signalfd that reads them, -1 on failure. Call it before any other
// thread starts. SIGPIPE is ignored from here on: a reader that went away shows as EPIPE where
// the writing happens, and the program goes on.
int BlockTerminationSignals();

// The termination signals as a descriptor that a main loop
// watches: made before any other thread starts, so that only this descriptor gets them.
class TerminationSignals {
  public:
    // Blocks the signals in the calling thread (and so in the threads it starts later).
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // -1 when no signalfd could be made.
    int Fd() const { return m_fd; }
    // The signal that came, 0 when none is waiting.
    int Take();

  private:
    int m_fd = -1;
};

// The loop of headless mode: posted tasks, a timer, and the termination signals as a request
// to quit.
class HeadlessMainLoop final : public MainLoop {
  public:
    // Blocks the termination signals in the calling thread (and so in threads it starts
    // later), so that only this loop receives them. Create it before any other thread.
    explicit HeadlessMainLoop(bool handleSignals = true);
    ~HeadlessMainLoop() override;
    HeadlessMainLoop(const HeadlessMainLoop&) = delete;
    HeadlessMainLoop& operator=(const HeadlessMainLoop&) = delete;

    void Post(Task task) override;
    void Quit() override;

    // Runs until Quit or a signal; calls onTimer every interval. Returns the signal number
    // that ended the loop, or 0 for Quit. Tasks posted before the end all run.
    int Run(const Task& onTimer, std::chrono::milliseconds interval = std::chrono::seconds(1));

    void RunPending() override;

  private:
    TaskQueue m_tasks;
    // Null when the loop leaves the signals alone.
    std::unique_ptr<TerminationSignals> m_signals;
    std::mutex m_mutex;  // guards m_quit
    bool m_quit = false;
};

}  // namespace corvane::platform
