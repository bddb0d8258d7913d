#include "monitoring/FileExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/FileIo.h"
#include "processing/FilterLogWriter.h"

namespace corvane::monitoring {

namespace {

// The part of the time that names the file: lines with equal keys share a file.
std::int64_t PeriodKey(const platform::LocalDateTime& now, std::uint8_t split) {
    std::int64_t key = std::int64_t{now.year} * 100 + now.month;
    if (split != core::SplitMonth) {
        key = key * 100 + now.day;
        if (split != core::SplitDay) {
            key = key * 100 + now.hour;
        }
    }
    return key;
}

std::string ErrorText(const std::string& path, int error) {
    return FileExport::kErrorPrefix + path + ": " + platform::ErrnoText(error) + "]";
}

}  // namespace

void FileExport::BuildLine(std::string_view destFormat, const std::vector<std::string>& values,
                           std::string& out) {
    out.assign(destFormat);
    char token[32];
    for (std::size_t n = 1; n <= values.size(); ++n) {
        const int length = std::snprintf(token, sizeof token, "%%Field%zu%%", n);
        const std::size_t at = out.find(token, 0, static_cast<std::size_t>(length));
        if (at != std::string::npos) {
            out.replace(at, static_cast<std::size_t>(length), values[n - 1]);
        }
    }
}

ExportResult FileExport::Export(const ExportTarget& target, const LineBatch& lines) {
    ExportResult result;
    const core::TMonitorRecord& settings = target.Settings;
    const std::string_view dir = settings.LogFileDir.View();
    if (dir.empty()) {
        result.Error = std::string(kErrorPrefix) + "no destination directory]";
        return result;
    }
    if (dir.back() != '/') {
        // The record keeps the separator from then on, as the editor shows it.
        target.Monitors.Update(target.Record, [](core::TMonitorRecord& record) {
            const std::string_view current = record.LogFileDir.View();
            if (!current.empty() && current.back() != '/') {
                record.LogFileDir.Set(std::string(current) + "/");
            }
        });
    }
    const std::string_view destFormat = settings.DestFormat.View();
    const std::uint8_t split = settings.SplitLog;

    m_buffer.clear();
    m_ends.clear();
    std::string path;
    std::int64_t pathKey = -1;
    const auto flush = [&] {
        if (m_ends.empty()) {
            return true;
        }
        result.Stored += WriteGroup(path, result.Error);
        m_buffer.clear();
        m_ends.clear();
        return result.Ok();
    };
    for (std::size_t i = 0; i < lines.Count(); ++i) {
        // Each line goes to the file of the moment it is written.
        const platform::LocalDateTime now = m_clock.Now();
        const std::int64_t key = PeriodKey(now, split);
        if (key != pathKey) {
            if (!flush()) {
                return result;
            }
            path = processing::FilterLogWriter::FileName(dir, split, now);
            pathKey = key;
        }
        BuildLine(destFormat, lines.Values(i), m_line);
        m_buffer += m_line;
        m_buffer += "\r\n";
        m_ends.push_back(m_buffer.size());
        if (m_buffer.size() >= kWriteBytes && !flush()) {
            return result;
        }
    }
    flush();
    if (m_buffer.capacity() > 4 * kWriteBytes) {
        std::string().swap(m_buffer);  // one huge line made it grow; do not keep that for good
    }
    return result;
}

int FileExport::OpenForAppend(const std::string& path, off_t& size) {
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

std::size_t FileExport::WriteGroup(const std::string& path, std::string& error) {
    off_t start = 0;
    int fd = OpenForAppend(path, start);
    if (fd < 0 && errno == ENOENT) {
        const std::string dir = path.substr(0, path.rfind('/') + 1);
        ::mkdir(dir.c_str(), 0777);
        fd = OpenForAppend(path, start);
    }
    if (fd < 0) {
        error = ErrorText(path, errno);
        return 0;
    }
    const platform::WriteResult written = platform::WriteAll(fd, m_buffer);
    if (!written.Ok()) {
        const auto whole = static_cast<std::size_t>(
            std::upper_bound(m_ends.begin(), m_ends.end(), written.written) - m_ends.begin());
        const std::size_t boundary = whole > 0 ? m_ends[whole - 1] : 0;
        struct stat st {};
        if (written.written > boundary && ::fstat(fd, &st) == 0 &&
            st.st_size == start + static_cast<off_t>(written.written)) {
            [[maybe_unused]] const int rc = ::ftruncate(fd, start + static_cast<off_t>(boundary));
        }
        ::close(fd);
        error = ErrorText(path, written.error);
        return whole;
    }
    if (::close(fd) != 0 && errno != EINTR) {
        // The lines may or may not have reached the file: exporting them again is the lesser harm.
        error = ErrorText(path, errno);
        return 0;
    }
    return m_ends.size();
}

}  // namespace corvane::monitoring
