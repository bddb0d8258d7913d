// Writes that either finish or say why not, and the text of an errno value. Every write loop of
// the program goes through here, so that none of them can spin on a device that takes nothing.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::platform {

// Closes the descriptor it holds when it goes, however the code using it ends.
class Descriptor {
  public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }
    // Hands the descriptor over; it is no longer closed here.
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

  private:
    int m_fd;
};

struct WriteResult {
    std::size_t written = 0;  // bytes that reached the file, on failure too
    int error = 0;            // 0, or the errno value that ended the writing
    bool Ok() const { return error == 0; }
};

// Writes all of data to fd, going on after short writes and retrying writes interrupted by a
// signal (EINTR). Stops at the first failure and keeps its errno value (ENOSPC on a full disk,
// EAGAIN on a full non-blocking pipe); a write that takes no bytes at all counts as EIO. On
// failure errno is set to the error as well.
WriteResult WriteAll(int fd, std::string_view data);
// The same for two pieces that belong together, such as a line and its line end: they go out
// in one system call (writev) whenever the file takes them whole.
WriteResult WriteAll(int fd, std::string_view first, std::string_view second);

// Opens path for appending (creating it) without following a symbolic link in the file's place
// and without blocking on a FIFO; anything but a regular file is refused (errno EINVAL when the
// open itself succeeded). -1 with errno set on failure; else the descriptor, and the file's size.
int OpenRegularForAppend(const std::string& path, off_t& size);

// Reads a whole regular file of at most maxBytes into text (appending) without blocking on a
// FIFO in its place; symbolic links are followed. Returns 0, or the errno value that stopped
// it: ENOENT for a missing file, EISDIR for a directory, EINVAL for anything else that is not a
// regular file (a FIFO, a device such as /dev/zero), EFBIG for a file over maxBytes. The file's
// permission bits go to mode when it is given.
int ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& text,
                    unsigned* mode = nullptr);
// What a reader says about such a failure: "<path> is not a regular file", "<path> is larger
// than 1048576 bytes", or "<path>: " and the errno text.
std::string ReadFailureText(const std::string& path, int error, std::size_t maxBytes);

// Moves from to to (both relative to the directory dirFd, or AT_FDCWD) unless to exists: the
// file in to's place is never replaced. A file system without RENAME_NOREPLACE gets a link and
// an unlink instead. Returns 0, or the errno value: EEXIST when to exists.
int RenameNoReplace(int dirFd, const std::string& from, const std::string& to);

// The C library's text for an errno value, such as "No space left on device". Safe to call from
// any thread, unlike strerror.
std::string ErrnoText(int error);

}  // namespace corvane::platform
