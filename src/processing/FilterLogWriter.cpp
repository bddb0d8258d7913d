#include "processing/FilterLogWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <new>

#include "platform/FileIo.h"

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

// Appends data in full to a file that was `start` bytes long when opened; false with errno set
// otherwise. A part that did get in is taken out again unless another program has appended
// meanwhile, so the file keeps whole lines.
bool AppendWhole(int fd, off_t start, std::string_view data) {
    const platform::WriteResult result = platform::WriteAll(fd, data);
    if (result.Ok()) {
        return true;
    }
    struct stat st {};
    if (result.written > 0 && start >= 0 && ::fstat(fd, &st) == 0 &&
        st.st_size == start + static_cast<off_t>(result.written)) {
        [[maybe_unused]] const int rc = ::ftruncate(fd, start);
    }
    errno = result.error;
    return false;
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

void FilterLogWriter::WriteFilterLogFile(std::string_view directory, std::uint8_t split,
                                         std::string_view text) {
    try {
        m_path.clear();
        AppendFileName(m_path, directory, split, m_clock.Now());  // one reading of the clock
        PendingFile* file = nullptr;
        for (std::size_t i = 0; i < m_used; ++i) {
            if (m_files[i].path == m_path) {
                file = &m_files[i];
                break;
            }
        }
        if (file == nullptr) {
            if (m_used == m_files.size()) {
                m_files.emplace_back();
            }
            file = &m_files[m_used++];
            file->path = m_path;
            file->lines.clear();
        }
        file->lines.append(text);
        file->lines += "\r\n";
        if (file->lines.size() >= kFlushBytes) {
            Flush(*file);
        }
    } catch (const std::bad_alloc&) {
        ReportException("out of memory");
    }
}

void FilterLogWriter::EndBatch() {
    for (std::size_t i = 0; i < m_used; ++i) {
        if (!m_files[i].lines.empty()) {
            Flush(m_files[i]);
        }
    }
    m_used = 0;
    // A burst leaves big buffers behind; give them back rather than hold them for good.
    for (PendingFile& file : m_files) {
        if (file.lines.capacity() > 2 * kFlushBytes) {
            std::string().swap(file.lines);
        }
    }
}

void FilterLogWriter::Flush(PendingFile& file) {
    const std::string& path = file.path;
    off_t size = 0;
    int fd = platform::OpenRegularForAppend(path, size);
    if (fd < 0 && errno == ENOENT) {
        // Only the last level; a failure (its parent is missing) shows at the second open.
        const std::string dir = path.substr(0, path.rfind('/') + 1);
        ::mkdir(dir.c_str(), 0777);
        fd = platform::OpenRegularForAppend(path, size);
    }
    if (fd < 0) {
        m_diagnostics.SetStatus(kOpenErrorPrefix + std::to_string(errno), 0);
        file.lines.clear();
        return;
    }
    const bool written = AppendWhole(fd, size, file.lines);
    const int writeError = errno;
    const bool closed = ::close(fd) == 0 || errno == EINTR;
    const int closeError = errno;
    file.lines.clear();
    if (!written || !closed) {
        ReportException(path + ": " + platform::ErrnoText(written ? closeError : writeError));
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

}  // namespace corvane::processing
