#include "platform/SingleInstance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/FileIo.h"

namespace corvane::platform {

SingleInstanceLock::~SingleInstanceLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

SingleInstanceLock::Result SingleInstanceLock::Acquire(std::string_view name) {
    if (m_fd >= 0) {
        return Result::Acquired;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A leading zero byte puts the name in the abstract namespace: no file, nothing to clean up.
    if (name.empty() || name.size() + 1 > sizeof address.sun_path) {
        m_error = "Invalid instance name";
        return Result::Failed;
    }
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

    // Close-on-exec: a program started from here must not keep the name after we end.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_error = ErrnoText(errno);
        return Result::Failed;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EADDRINUSE) {
            return Result::AlreadyRunning;
        }
        m_error = ErrnoText(error);
        return Result::Failed;
    }
    m_fd = fd;
    return Result::Acquired;
}

}  // namespace corvane::platform
