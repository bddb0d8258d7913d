// One running instance per machine (per network namespace): an abstract Unix socket bound under
// a fixed name. The kernel releases the name when the process ends, however it ends, so a killed
// instance leaves nothing behind.
#pragma once

#include <string>
#include <string_view>

namespace corvane::platform {

inline constexpr const char* kSingleInstanceName = "CRVSERV";

class SingleInstanceLock {
  public:
    enum class Result { Acquired, AlreadyRunning, Failed };

    SingleInstanceLock() = default;
    // Releases the name.
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Takes the name for this process. AlreadyRunning when another process holds it; Failed
    // (with Error() saying why) when no socket could be made.
    Result Acquire(std::string_view name = kSingleInstanceName);
    const std::string& Error() const { return m_error; }

  private:
    int m_fd = -1;
    std::string m_error;
};

}  // namespace corvane::platform
