#include "monitoring/FileExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

// "%Field" + n + "%" into buffer; its length.
std::size_t Token(std::size_t n, char* buffer) {
    char digits[24];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    std::memcpy(buffer, "%Field", 6);
    for (std::size_t i = 0; i < count; ++i) {
        buffer[6 + i] = digits[count - 1 - i];
    }
    buffer[6 + count] = '%';
    return 7 + count;
}

// The field number of a token "%Field<n>%" at text[at] with n written without leading zeros,
// and the token's length; 0 when there is none.
std::size_t TokenAt(std::string_view text, std::size_t at, std::size_t& length) {
    if (text.substr(at, 6) != "%Field") {
        return 0;
    }
    std::size_t end = at + 6;
    std::size_t n = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - at < 16) {
        n = n * 10 + static_cast<std::size_t>(text[end] - '0');
        ++end;
    }
    if (end == at + 6 || end >= text.size() || text[end] != '%' || text[at + 6] == '0') {
        return 0;
    }
    length = end + 1 - at;
    return n;
}

}  // namespace

void FileExport::BuildLine(std::string_view destFormat, LineValues values, std::string& out) {
    out.assign(destFormat);
    char token[32];
    for (std::size_t n = 1; n <= values.size(); ++n) {
        const std::size_t length = Token(n, token);
        const std::size_t at = out.find(token, 0, length);
        if (at != std::string::npos) {
            out.replace(at, length, values[n - 1]);
        }
    }
}

void FileExport::LineFormat::Compile(std::string_view destFormat) {
    m_source.assign(destFormat);
    m_texts.clear();
    m_fields.clear();
    m_planned = false;
    std::size_t textStart = 0;
    for (std::size_t percent = destFormat.find('%'); percent != std::string_view::npos;
         percent = destFormat.find('%', textStart)) {
        std::size_t length = 0;
        const std::size_t n = TokenAt(destFormat, percent, length);
        // A "%" outside a token, a field out of order, or a token whose closing "%" could open
        // another one ("%Field3%Field2%"): only the step by step search knows what happens.
        if (n == 0 || (!m_fields.empty() && n <= m_fields.back()) ||
            destFormat.substr(percent + length - 1, 6) == "%Field") {
            return;
        }
        m_texts.emplace_back(destFormat.substr(textStart, percent - textStart));
        m_fields.push_back(n);
        textStart = percent + length;
    }
    m_texts.emplace_back(destFormat.substr(textStart));
    m_textBytes = 0;
    for (const std::string& text : m_texts) {
        m_textBytes += text.size();
    }
    m_planned = true;
}

namespace {

// True when a "%" in value could begin a token: "%Field" within it, or an end of the value that
// is the beginning of "%Field", which the text after it could complete.
bool MayBeginToken(std::string_view value) {
    constexpr std::string_view kTokenStart = "%Field";
    for (std::size_t at = value.find('%'); at != std::string_view::npos;
         at = value.find('%', at + 1)) {
        const std::string_view rest = value.substr(at);
        if (rest.size() >= kTokenStart.size() ? rest.starts_with(kTokenStart)
                                              : kTokenStart.starts_with(rest)) {
            return true;
        }
    }
    return false;
}

// memcpy for the short pieces of a line, without a call: two overlapping moves cover 4 to 16
// bytes.
[[gnu::always_inline]] inline char* Put(char* to, std::string_view piece) {
    const std::size_t n = piece.size();
    const char* from = piece.data();
    if (n >= 8 && n <= 16) {
        std::uint64_t head;
        std::uint64_t tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t head;
        std::uint32_t tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n > 0 && n < 4) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    } else if (n > 16) {
        std::memcpy(to, from, n);
    }
    return to + n;
}

}  // namespace

template <class Grow>
bool FileExport::LineFormat::Write(LineValues values, std::string_view text, std::string_view end,
                                   Grow&& grow) const {
    if (!m_planned) {
        return false;
    }
    if (text.find('%') != std::string_view::npos) {
        for (const std::string_view value : values) {
            if (MayBeginToken(value)) {
                return false;
            }
        }
    }
    // One growth per line, then the pieces copied in.
    std::size_t length = m_textBytes + end.size();
    char token[32];
    for (const std::size_t n : m_fields) {
        length += n <= values.size() ? values[n - 1].size() : Token(n, token);
    }
    char* to = grow(length);
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        to = Put(to, m_texts[i]);
        const std::size_t n = m_fields[i];
        to = Put(to, n <= values.size() ? values[n - 1] : std::string_view(token, Token(n, token)));
    }
    to = Put(to, m_texts.back());
    Put(to, end);
    return true;
}

void FileExport::LineFormat::Append(LineValues values, std::string_view text, std::string& out,
                                    std::string& scratch) const {
    const bool planned = Write(values, text, {}, [&out](std::size_t n) {
        const std::size_t at = out.size();
        out.resize(at + n);
        return out.data() + at;
    });
    if (!planned) {
        BuildLine(m_source, values, scratch);
        out += scratch;
    }
}

char* FileExport::Buffer::Extend(std::size_t n) {
    if (m_capacity - m_size < n) {
        const std::size_t capacity = std::max({m_size + n, 2 * m_capacity, std::size_t{4096}});
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        if (m_size > 0) {
            std::memcpy(data.get(), m_data.get(), m_size);
        }
        m_data = std::move(data);
        m_capacity = capacity;
    }
    char* at = m_data.get() + m_size;
    m_size += n;
    return at;
}

void FileExport::Buffer::Trim(std::size_t keep) {
    if (m_capacity > keep) {
        m_data.reset();
        m_size = 0;
        m_capacity = 0;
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
    if (m_format.Source() != settings.DestFormat.View() || m_format.Source().empty()) {
        m_format.Compile(settings.DestFormat.View());
    }
    const std::uint8_t split = settings.SplitLog;

    m_buffer.Clear();
    m_ends.clear();
    std::string path;
    std::int64_t pathKey = -1;
    const auto flush = [&] {
        if (m_ends.empty()) {
            return true;
        }
        result.Stored += WriteGroup(path, result.Error);
        m_buffer.Clear();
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
        const LineValues values = lines.Values(i);
        const bool planned = m_format.Write(values, lines.Text(i), "\r\n", [this](std::size_t n) {
            return m_buffer.Extend(n);
        });
        if (!planned) {
            BuildLine(m_format.Source(), values, m_line);
            m_line += "\r\n";
            std::memcpy(m_buffer.Extend(m_line.size()), m_line.data(), m_line.size());
        }
        m_ends.push_back(m_buffer.Size());
        if (m_buffer.Size() >= kWriteBytes && !flush()) {
            return result;
        }
    }
    flush();
    m_buffer.Trim(4 * kWriteBytes);  // one huge line made it grow; do not keep that for good
    return result;
}

std::size_t FileExport::WriteGroup(const std::string& path, std::string& error) {
    off_t start = 0;
    int fd = platform::OpenRegularForAppend(path, start);
    if (fd < 0 && errno == ENOENT) {
        const std::string dir = path.substr(0, path.rfind('/') + 1);
        ::mkdir(dir.c_str(), 0777);
        fd = platform::OpenRegularForAppend(path, start);
    }
    if (fd < 0) {
        error = ErrorText(path, errno);
        return 0;
    }
    const platform::WriteResult written = platform::WriteAll(fd, m_buffer.View());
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
