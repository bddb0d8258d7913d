/*
 * Takes an exclusive flock on a named file in the user's runtime directory and keeps its
 * descriptor for the life of the object. Acquire makes and opens the directory, checks owner and
 * mode, opens the lock file relative to it, checks that too and only then locks, without waiting.
 * The descriptor moves into m_fd on success alone.
 */
#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/FileIo.h"

namespace corvane::platform {

namespace {

constexpr std::size_t kMaxNameLength = 100;

// Why a directory or lock file is not safely this user's: empty when it is. `others` are the
// mode bits no one else may have.
std::string Distrust(const struct stat& st, mode_t others, const char* what) {
    if (st.st_uid != ::geteuid()) {
        return std::string("belongs to another user (uid ") + std::to_string(st.st_uid) + ")";
    }
    if ((st.st_mode & others) != 0) {
        return std::string("may be ") + what + " by other users";
    }
    return {};
}

}  // namespace

std::string RuntimeDirectory() {
    const char* chosen = std::getenv(kRuntimeDirVariable);
    if (chosen != nullptr && *chosen != '\0') {
        return chosen;
    }
    if (::geteuid() == 0) {
        return "/run/corvane";
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') {
        return std::string(runtime) + "/corvane";
    }
    return {};
}

SingleInstanceLock::~SingleInstanceLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

SingleInstanceLock::Result SingleInstanceLock::Acquire(std::string_view name) {
    return Acquire(name, RuntimeDirectory());
}

SingleInstanceLock::Result SingleInstanceLock::Acquire(std::string_view name,
                                                       const std::string& directory) {
    // A call on a held lock succeeds without looking at name or directory: one object holds one
    // lock.
    if (m_fd >= 0) {
        return Result::Acquired;
    }
    // The name becomes a file name, so a slash or a dot name, which would lead elsewhere, is
    // refused. 100 bytes pass, 101 do not.
    if (name.empty() || name.size() > kMaxNameLength || name.find('/') != name.npos ||
        name == "." || name == "..") {
        m_error = "Invalid instance name";
        return Result::Failed;
    }
    if (directory.empty()) {
        m_error = "no directory for the lock: XDG_RUNTIME_DIR is not set";
        return Result::Failed;
    }
    // Only the last level is made; 0700, as nobody else has business there.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        m_error = directory + ": " + ErrnoText(errno);
        return Result::Failed;
    }
    // The checks run on this descriptor and the lock file is opened through it, so the directory
    // checked is the one used, even if the path is renamed meanwhile.
    const Descriptor dir(
        ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (dir.Get() < 0 || ::fstat(dir.Get(), &st) != 0) {
        m_error = directory + ": " + ErrnoText(errno);
        return Result::Failed;
    }
    // Mode 0755 passes here, 0775 does not.
    if (std::string why = Distrust(st, S_IWGRP | S_IWOTH, "written"); !why.empty()) {
        m_error = directory + " " + why;
        return Result::Failed;
    }

    // Close-on-exec: a program started from here must not hold the lock after we end.
    const std::string file = std::string(name) + ".lock";
    const std::string path = directory + "/" + file;
    Descriptor lock(::openat(dir.Get(), file.c_str(),
                             O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                             0600));
    if (lock.Get() < 0 || ::fstat(lock.Get(), &st) != 0) {
        m_error = path + ": " + ErrnoText(errno);
        return Result::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        m_error = path + " is not a regular file";
        return Result::Failed;
    }
    // Read access is enough to flock a file: others may not even read it.
    if (std::string why = Distrust(st, S_IRWXG | S_IRWXO, "opened"); !why.empty()) {
        m_error = path + " " + why;
        return Result::Failed;
    }
    if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        // Another holder is an answer rather than a failure, so m_error is not set.
        if (errno == EWOULDBLOCK) {
            return Result::AlreadyRunning;
        }
        m_error = path + ": " + ErrnoText(errno);
        return Result::Failed;
    }
    // From here the destructor's close is what frees the lock.
    m_fd = lock.Release();
    return Result::Acquired;
}

}  // namespace corvane::platform
