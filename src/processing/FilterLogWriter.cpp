#include "processing/FilterLogWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

namespace corvane::processing {

namespace {

void AppendDigits(std::string& out, int value, int width) {
    char digits[8];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, static_cast<std::size_t>(width));
}

}  // namespace

FilterLogWriter::FilterLogWriter(core::Diagnostics& diagnostics, const platform::Clock& clock)
    : m_diagnostics(diagnostics), m_clock(clock) {}

void FilterLogWriter::AppendFileName(std::string& out, std::string_view directory,
                                     std::uint8_t split, const platform::LocalDateTime& now) {
    out.append(directory);
    if (directory.empty() || directory.back() != '/') {
        out += '/';
    }
    const int year = now.year < 0 ? 0 : now.year % 10000;
    AppendDigits(out, year, 4);
    AppendDigits(out, now.month % 100, 2);
    if (split != 1) {
        AppendDigits(out, now.day % 100, 2);
        if (split != 0) {
            AppendDigits(out, now.hour % 100, 2);
        }
    }
    out += ".LOG";
}

std::string FilterLogWriter::FileName(std::string_view directory, std::uint8_t split,
                                      const platform::LocalDateTime& now) {
    std::string name;
    AppendFileName(name, directory, split, now);
    return name;
}

bool FilterLogWriter::WriteFilterLogFile(std::string_view directory, std::uint8_t split,
                                         std::string_view text) {
    try {
        m_path.clear();
        AppendFileName(m_path, directory, split, m_clock.Now());  // one reading of the clock

        constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
        int fd = ::open(m_path.c_str(), kFlags, 0666);
        if (fd < 0 && errno == ENOENT) {
            // Only the last level; a failure (its parent is missing) shows at the second open.
            const std::string dir = m_path.substr(0, m_path.rfind('/') + 1);
            ::mkdir(dir.c_str(), 0777);
            fd = ::open(m_path.c_str(), kFlags, 0666);
        }
        if (fd < 0) {
            m_diagnostics.SetStatus(kOpenErrorPrefix + std::to_string(errno), 0);
            return false;
        }
        const bool written = AppendLine(fd, text);
        const int writeError = errno;
        const bool closed = ::close(fd) == 0 || errno == EINTR;
        if (!written || !closed) {
            ReportException(m_path + ": " + std::strerror(written ? errno : writeError));
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        ReportException(e.what());
        return false;
    }
}

void FilterLogWriter::ReportException(std::string_view message) {
    try {
        std::string entry = "Exception logging data to file [";
        entry.append(message);
        entry += ']';
        // The status text sends the reader to the error log, so the error log gets the details;
        // LogError shows its own text first, the status text below replaces it.
        m_diagnostics.LogError(entry);
        m_diagnostics.SetStatus(kExceptionStatus, 0);
        m_diagnostics.ReportToEventLog(entry);
    } catch (const std::bad_alloc&) {
        // No memory for the entry's text: the fixed status text still says something failed.
        m_diagnostics.SetStatus(kExceptionStatus, 0);
    }
}

bool FilterLogWriter::AppendLine(int fd, std::string_view text) {
    static constexpr char kLineEnd[] = "\r\n";
    iovec parts[2] = {{const_cast<char*>(text.data()), text.size()},
                      {const_cast<char*>(kLineEnd), 2}};
    const std::size_t total = text.size() + 2;
    std::size_t done = 0;
    while (done < total) {
        iovec rest[2];
        int count = 0;
        if (done < text.size()) {
            rest[count++] = {static_cast<char*>(parts[0].iov_base) + done, text.size() - done};
            rest[count++] = parts[1];
        } else {
            const std::size_t end = done - text.size();
            rest[count++] = {const_cast<char*>(kLineEnd) + end, 2 - end};
        }
        const ssize_t n = ::writev(fd, rest, count);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        const int error = n == 0 ? EIO : errno;
        if (done > 0) {
            // Take the fragment out again unless another program has appended behind it.
            const off_t end = ::lseek(fd, 0, SEEK_CUR);
            struct stat st {};
            if (end >= static_cast<off_t>(done) && ::fstat(fd, &st) == 0 && st.st_size == end) {
                [[maybe_unused]] const int rc = ::ftruncate(fd, end - static_cast<off_t>(done));
            }
        }
        errno = error;
        return false;
    }
    return true;
}

}  // namespace corvane::processing
