// Tasks that any thread hands to the main thread, run there in posting order. The hand-over is
// a queue under our own lock and an eventfd that the main loop watches (the headless loop
// polls it, the desktop's Qt loop has a notifier on it), so every hand-over is visible to
// ThreadSanitizer and no loop object is touched off the main thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace corvane::platform {

class TaskQueue {
  public:
    using Task = std::function<void()>;
    // How the main thread runs one task (the desktop guards it against escaping errors).
    using Runner = std::function<void(Task&)>;

    TaskQueue();
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Any thread. One wake-up per batch: the main thread takes everything queued when it runs.
    void Post(Task task);
    // Any thread: wakes the loop without a task (a request to quit).
    void Wake();
    // The descriptor that becomes readable on a wake-up; -1 when none could be made (tasks are
    // then run only when the loop comes by for another reason).
    int WakeFd() const { return m_wakeFd; }
    // Main thread: takes the wake-ups that have come.
    void ClearWake();
    // Main thread: runs the tasks posted so far (also those they post, in order), each through
    // run when given.
    void RunPending(const Runner& run = {});
    bool Empty();

  private:
    int m_wakeFd = -1;
    std::mutex m_mutex;  // guards m_tasks
    std::deque<Task> m_tasks;
};

}  // namespace corvane::platform
