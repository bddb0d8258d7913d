// One running instance per user: an exclusive flock on a lock file in a directory that only
// that user can write. The kernel lets go of the lock when the process ends, however it ends,
// so a killed instance leaves nothing behind; the file itself stays and is taken again.
//
// The directory decides who can hold the lock. Root (and so the service) uses /run/corvane (the
// unit's RuntimeDirectory), any other user $XDG_RUNTIME_DIR/corvane; CORVANE_RUNTIME_DIR names
// another (tests). The directory is made 0700 when missing. A directory or lock file owned by
// another user, or one that others may write (or read, for the file: a reader can flock it
// too) is refused rather than trusted, so no other local user can keep Corvane from starting.
#pragma once

#include <string>
#include <string_view>

namespace corvane::platform {

inline constexpr const char* kSingleInstanceName = "CRVSERV";
inline constexpr const char* kRuntimeDirVariable = "CORVANE_RUNTIME_DIR";

// The directory of the running user's lock (see above); empty when none can be named (a user
// without $XDG_RUNTIME_DIR).
std::string RuntimeDirectory();

class SingleInstanceLock {
  public:
    enum class Result { Acquired, AlreadyRunning, Failed };

    SingleInstanceLock() = default;
    // Releases the lock.
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Takes the lock "<name>.lock" in RuntimeDirectory() (or the given directory) for this
    // process. AlreadyRunning when another process holds it; Failed (with Error() saying why)
    // when the directory or file cannot be made, or is refused as not safely ours.
    Result Acquire(std::string_view name = kSingleInstanceName);
    Result Acquire(std::string_view name, const std::string& directory);
    const std::string& Error() const { return m_error; }

  private:
    int m_fd = -1;
    std::string m_error;
};

}  // namespace corvane::platform
