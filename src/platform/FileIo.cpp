/*
 * Wraps the system calls for files so that each result is either complete or an errno value. Both
 * forms of WriteAll feed one writev loop that goes on after short writes. The two functions that
 * open files check the type on the open descriptor rather than on the path, so the file that was
 * checked is the one that is used.
 */
#include "platform/FileIo.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace corvane::platform {

Descriptor::~Descriptor() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

namespace {

WriteResult WriteVector(int fd, iovec* parts, int count) {
    WriteResult result;
    // Skip pieces that are empty or done, so that a write is never asked for zero bytes.
    const auto skipDone = [&] {
        // The count is tested first, so parts is not read past its last element.
        while (count > 0 && parts->iov_len == 0) {
            ++parts;
            --count;
        }
    };
    skipDone();
    while (count > 0) {
        const ssize_t n = ::writev(fd, parts, count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            result.error = n == 0 ? EIO : errno;
            // writev leaves errno alone when it returns 0, so it is set here for callers that look
            // at errno rather than at the result.
            errno = result.error;
            return result;
        }
        // A short write can end inside a piece. With pieces of 5 and 3 bytes and 6 written, the
        // first is used up and the second goes on at its second byte with 2 left.
        auto left = static_cast<std::size_t>(n);
        result.written += left;
        while (left > 0 && count > 0) {
            const std::size_t take = left < parts->iov_len ? left : parts->iov_len;
            parts->iov_base = static_cast<char*>(parts->iov_base) + take;
            parts->iov_len -= take;
            left -= take;
            skipDone();
        }
    }
    return result;
}

iovec Piece(std::string_view data) {
    // iovec has no const form; writev only reads from the data, so the cast changes nothing.
    return {const_cast<char*>(data.data()), data.size()};
}

// strerror_r comes in two forms: GNU returns the text (which may or may not be in the buffer),
// XSI fills the buffer and returns 0. Either compiles here.
[[maybe_unused]] const char* StrerrorText(const char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* StrerrorText(int rc, const char* buffer) {
    return rc == 0 ? buffer : "Unknown error";
}

}  // namespace

WriteResult WriteAll(int fd, std::string_view data) {
    iovec parts[1] = {Piece(data)};
    return WriteVector(fd, parts, 1);
}

WriteResult WriteAll(int fd, std::string_view first, std::string_view second) {
    iovec parts[2] = {Piece(first), Piece(second)};
    return WriteVector(fd, parts, 2);
}

int RenameNoReplace(int dirFd, const std::string& from, const std::string& to) {
    if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // EINVAL is how a file system without the flag answers; other errors, EEXIST among them, are
    // final.
    if (errno != EINVAL) {
        return errno;
    }
    // linkat fails with EEXIST when the new name is taken, so this way does not replace a file
    // either. Until the unlink below, the file has both names.
    if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) != 0) {
        return errno;
    }
    if (::unlinkat(dirFd, from.c_str(), 0) != 0) {
        // Saved before the new name is taken back, since that unlinkat may change errno.
        const int error = errno;
        ::unlinkat(dirFd, to.c_str(), 0);
        return error;
    }
    return 0;
}

std::string ErrnoText(int error) {
    char buffer[256] = {};
    return StrerrorText(::strerror_r(error, buffer, sizeof buffer), buffer);
}

int ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& text,
                    unsigned* mode) {
    // O_NONBLOCK keeps the open from waiting for a FIFO's writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return errno;
    }
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        error = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
    } else if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        error = EFBIG;
    }
    if (error == 0 && mode != nullptr) {
        *mode = st.st_mode & 07777;
    }
    // The text may already hold bytes of the caller, which do not count: with 10 there and
    // maxBytes 100, it may grow to 110. After an error it can hold part of the file.
    const std::size_t start = text.size();
    char buffer[16 * 1024];
    while (error == 0) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        // The size checked above may have grown since: the cap holds for what is read.
        if (text.size() - start + static_cast<std::size_t>(got) > maxBytes) {
            error = EFBIG;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return error;
}

std::string ReadFailureText(const std::string& path, int error, std::size_t maxBytes) {
    switch (error) {
        case EINVAL:
            return path + " is not a regular file";
        case EFBIG:
            return path + " is larger than " + std::to_string(maxBytes) + " bytes";
        default:
            return path + ": " + ErrnoText(error);
    }
}

int OpenRegularForAppend(const std::string& path, off_t& size) {
    // O_APPEND puts each write at the current end of the file, even when another process writes to
    // it too.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    const int fd = ::open(path.c_str(), kFlags, 0666);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    size = st.st_size;
    return fd;
}

}  // namespace corvane::platform
