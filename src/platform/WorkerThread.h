// A worker thread that can be started again after it has ended: its state, its stop request and
// its wake-up flag live under one mutex, so that an owner, a supervisor and the thread itself
// always agree on whether it runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace corvane::platform {

class WorkerThread {
  public:
    // Called on the worker thread as it ends, after its state has become "ended" and with no
    // lock held. wakePending tells whether a Wake arrived that the body never waited for: a
    // supervisor uses it to start the work again at once instead of at its next check.
    using ExitHook = std::function<void(bool wakePending)>;

    explicit WorkerThread(std::string name = {}) : m_name(std::move(name)) {}
    // Requests a stop and joins.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts body on a new thread unless one runs (false then). A thread that has ended is joined
    // first. The stop request and the wake flag are cleared. A failure to create the thread
    // (std::system_error) leaves the worker not running and reaches the caller.
    bool Start(std::function<void()> body, ExitHook onExit = {});

    // Asks the body to end: StopRequested becomes true and a waiting body wakes.
    void RequestStop();
    // Waits for the thread to end. Never call it from the thread itself.
    void Join();
    // RequestStop, then Join.
    void Stop();

    bool Running() const;
    bool StopRequested() const;

    // Sets the wake flag and wakes a waiting body. Returns whether a thread runs to see it.
    bool Wake();
    // For the body: waits until woken or stopped, or until the time runs out. Clears the wake
    // flag (a Wake before the wait counts). True when woken or stopped, false on timeout.
    bool Wait(std::chrono::milliseconds timeout);
    void Wait();

    const std::string& Name() const { return m_name; }

  private:
    enum class State { Idle, Running, Ended };
    void Run(const std::function<void()>& body, const ExitHook& onExit);

    const std::string m_name;
    mutable std::mutex m_mutex;  // guards every member below
    std::condition_variable m_changed;
    State m_state = State::Idle;
    bool m_stop = false;
    bool m_wake = false;
    // Start and Join take the handle out under the lock and join outside it.
    std::thread m_thread;
};

}  // namespace corvane::platform
