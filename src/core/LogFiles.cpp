/*
 * Builds log file names from a local time and appends batches of lines to such files. The name and
 * the period key branch on split in the same way, so a change to one must be made in the other. An
 * append reports how many leading lines got in, so that a caller can tell which ones are left.
 */
#include "core/LogFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/Records.h"
#include "platform/FileIo.h"

namespace corvane::core {

namespace {

// Fills from the right and keeps the low digits: 7 at width 2 gives "07", 123 gives "23". The
// width may not exceed the 8 byte buffer, and a negative value would yield characters that are not
// digits.
void AppendDigits(std::string& out, int value, int width) {
    char digits[8];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, static_cast<std::size_t>(width));
}

}  // namespace

void AppendLogFileName(std::string& out, std::string_view directory, std::uint8_t split,
                       const platform::LocalDateTime& now) {
    out.append(directory);
    if (directory.empty() || directory.back() != '/') {
        out += '/';
    }
    const int year = now.year < 0 ? 0 : now.year % 10000;
    AppendDigits(out, year, 4);
    AppendDigits(out, now.month % 100, 2);
    if (split != SplitMonth) {
        AppendDigits(out, now.day % 100, 2);
        if (split != SplitDay) {
            AppendDigits(out, now.hour % 100, 2);
        }
    }
    out += ".LOG";
}

std::string LogFileName(std::string_view directory, std::uint8_t split,
                        const platform::LocalDateTime& now) {
    std::string name;
    AppendLogFileName(name, directory, split, now);
    return name;
}

std::int64_t LogFilePeriod(const platform::LocalDateTime& now, std::uint8_t split) {
    // For 5 March 2024, 14 h, the key grows from 202403 to 20240305 to 2024030514. Keys compare
    // only under the same split.
    std::int64_t key = std::int64_t{now.year} * 100 + now.month;
    if (split != SplitMonth) {
        key = key * 100 + now.day;
        if (split != SplitDay) {
            key = key * 100 + now.hour;
        }
    }
    return key;
}

LineAppend AppendLines(const std::string& path, std::string_view data,
                       std::span<const std::size_t> ends, std::size_t base) {
    LineAppend result;
    off_t start = 0;
    int fd = platform::OpenRegularForAppend(path, start);
    if (fd < 0 && errno == ENOENT) {
        // Only the last level; a failure (its parent is missing) shows at the second open.
        const std::string dir = path.substr(0, path.rfind('/') + 1);
        ::mkdir(dir.c_str(), 0777);
        fd = platform::OpenRegularForAppend(path, start);
    }
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    result.opened = true;
    const platform::WriteResult written = platform::WriteAll(fd, data);
    if (!written.Ok()) {
        // Counts the line ends at or before the last byte written. With base 100, ends 110, 120,
        // 130 and 25 bytes written, 125 gives two whole lines and a boundary of 20, so 5 bytes are
        // torn.
        const auto whole = static_cast<std::size_t>(
            std::upper_bound(ends.begin(), ends.end(), base + written.written) - ends.begin());
        const std::size_t boundary = whole > 0 ? ends[whole - 1] - base : 0;
        struct stat st {};
        // A size other than start plus the written bytes means the file was changed by someone
        // else, and cutting could remove their lines.
        if (written.written > boundary && ::fstat(fd, &st) == 0 &&
            st.st_size == start + static_cast<off_t>(written.written)) {
            [[maybe_unused]] const int rc = ::ftruncate(fd, start + static_cast<off_t>(boundary));
        }
        ::close(fd);
        result.lines = whole;
        result.error = written.error;
        return result;
    }
    // On Linux the descriptor is released even when close reports EINTR, so that case counts as
    // success and is not retried.
    if (::close(fd) != 0 && errno != EINTR) {
        result.error = errno;
        return result;
    }
    result.lines = ends.size();
    return result;
}

}  // namespace corvane::core
