// A manual-reset event: set, reset, and waits with or without a time limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace corvane::platform {

class Event {
  public:
    // The name is kept for diagnostics only; nothing opens an event by name.
    explicit Event(std::string name = {}) : m_name(std::move(name)) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Setting an event that is already set costs one uncontended lock and wakes nobody.
    void Set();
    void Reset();
    bool IsSet() const;
    // Returns true when the event was set, false when the time ran out.
    bool Wait(std::chrono::milliseconds timeout);
    void Wait();
    const std::string& Name() const { return m_name; }

  private:
    std::string m_name;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_set = false;
};

}  // namespace corvane::platform
