#include "monitoring/FileExport.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "core/LogFiles.h"
#include "monitoring/ShortCopy.h"
#include "platform/FileIo.h"

namespace corvane::monitoring {

namespace {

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

void FileExport::LineFormat::AddText(std::string_view text) {
    m_texts.push_back({m_textData.size(), text.size()});
    m_textData.append(text);
}

void FileExport::LineFormat::Compile(std::string_view destFormat) {
    m_source.assign(destFormat);
    m_texts.clear();
    m_textData.clear();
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
        AddText(destFormat.substr(textStart, percent - textStart));
        m_fields.push_back(n);
        textStart = percent + length;
    }
    AddText(destFormat.substr(textStart));
    m_textBytes = m_textData.size();
    m_textData.append(kSlack, '\0');  // a text is copied sixteen bytes at a time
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

// True when the sixteen bytes from value's start lie in line.
bool SixteenWithin(std::string_view value, std::string_view line) {
    const auto begin = reinterpret_cast<std::uintptr_t>(line.data());
    const auto at = reinterpret_cast<std::uintptr_t>(value.data());
    return at >= begin && at - begin + 16 <= line.size();
}

}  // namespace

template <class Grow>
bool FileExport::LineFormat::Write(LineValues values, std::string_view line, std::string_view end,
                                   Grow&& grow) const {
    if (!m_planned) {
        return false;
    }
    // Without a "%" in the line, no value has one.
    if (line.find('%') != std::string_view::npos) {
        for (const std::string_view value : values) {
            if (MayBeginToken(value)) {
                return false;
            }
        }
    }
    // One growth per line, then the pieces copied in; short ones sixteen bytes at a time, into
    // the spare bytes beyond the line where they run over (ShortCopy.h: 0.133-0.164 s of CPU
    // instead of 0.158-0.173 s for 1,000,000 lines).
    std::size_t length = m_textBytes + end.size();
    char token[32];
    for (const std::size_t n : m_fields) {
        length += n <= values.size() ? values[n - 1].size() : Token(n, token);
    }
    char* to = grow(length);
    const auto putText = [&](const TextSpan& text) __attribute__((always_inline)) {
        return text.size <= 16 ? CopySixteen(to, m_textData.data() + text.offset, text.size)
                               : CopyShort(to, {m_textData.data() + text.offset, text.size});
    };
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        to = putText(m_texts[i]);
        const std::size_t n = m_fields[i];
        if (n > values.size()) {
            to = CopyShort(to, std::string_view(token, Token(n, token)));
        } else if (const std::string_view value = values[n - 1];
                   value.size() <= 16 && SixteenWithin(value, line)) {
            to = CopySixteen(to, value.data(), value.size());
        } else {
            to = CopyShort(to, value);
        }
    }
    to = putText(m_texts.back());
    CopyShort(to, end);
    return true;
}

void FileExport::LineFormat::Append(LineValues values, std::string_view text, std::string& out,
                                    std::string& scratch) const {
    const std::size_t at = out.size();
    const bool planned = Write(values, text, {}, [&out, at](std::size_t n) {
        out.resize(at + n + kSlack);
        return out.data() + at;
    });
    if (planned) {
        out.resize(out.size() - kSlack);
    } else {
        BuildLine(m_source, values, scratch);
        out += scratch;
    }
}

char* FileExport::Buffer::Extend(std::size_t n) {
    if (m_capacity - m_size < n + kSlack) {
        const std::size_t capacity =
            std::max({m_size + n + kSlack, 2 * m_capacity, std::size_t{4096}});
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

void FileExport::Prepared::Clear() {
    m_data.Clear();
    m_data.Trim(4 * kWriteBytes);  // one huge line made it grow: not for good
    m_ends.clear();
    m_error.clear();
}

std::unique_ptr<LaneOutput> FileExport::NewLane() const {
    return std::make_unique<FileExport>(m_clock);
}

std::unique_ptr<PreparedLines> FileExport::NewPrepared() const {
    return std::make_unique<Prepared>();
}

void FileExport::Prepare(const ExportTarget& target, const LineBatch& lines,
                         PreparedLines& preparedLines) {
    auto& prepared = static_cast<Prepared&>(preparedLines);  // made by NewPrepared
    if (!prepared.m_error.empty()) {
        return;  // nothing after a failure
    }
    const core::TMonitorRecord& settings = target.Settings;
    const std::string_view dir = settings.LogFileDir.View();
    if (dir.empty()) {
        prepared.m_error = std::string(kErrorPrefix) + "no destination directory]";
        return;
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
    Buffer& data = prepared.m_data;
    for (std::size_t i = 0; i < lines.Count(); ++i) {
        const LineValues values = lines.Values(i);
        const bool planned = m_format.Write(values, lines.Text(i), "\r\n",
                                            [&data](std::size_t n) { return data.Extend(n); });
        if (!planned) {
            BuildLine(m_format.Source(), values, m_line);
            m_line += "\r\n";
            std::memcpy(data.Extend(m_line.size()), m_line.data(), m_line.size());
        }
        prepared.m_ends.push_back(data.Size());
    }
}

ExportResult FileExport::Commit(const ExportTarget& target, const PreparedLines& preparedLines) {
    const auto& prepared = static_cast<const Prepared&>(preparedLines);  // made by NewPrepared
    ExportResult result;
    const std::string_view dir = target.Settings.LogFileDir.View();
    const std::uint8_t split = target.Settings.SplitLog;
    const std::string_view data = prepared.m_data.View();
    const std::vector<std::size_t>& ends = prepared.m_ends;
    std::string path;
    std::int64_t pathKey = -1;
    std::size_t first = 0;                      // the first line not yet written
    const auto write = [&](std::size_t upTo) {  // lines [first, upTo) to path
        if (upTo == first) {
            return true;
        }
        const std::size_t base = first == 0 ? 0 : ends[first - 1];
        const core::LineAppend appended = core::AppendLines(
            path, data.substr(base, ends[upTo - 1] - base),
            std::span<const std::size_t>(ends).subspan(first, upTo - first), base);
        result.Stored += appended.lines;
        if (appended.error != 0) {
            result.Error = Status::Error(ErrorText(path, appended.error));
        }
        first = upTo;
        return result.Ok();
    };
    for (std::size_t i = 0; i < ends.size(); ++i) {
        // Each line goes to the file of the moment it is written.
        const platform::LocalDateTime now = m_clock.Now();
        const std::int64_t key = core::LogFilePeriod(now, split);
        const std::size_t base = first == 0 ? 0 : ends[first - 1];
        const std::size_t lineStart = i == 0 ? 0 : ends[i - 1];
        if (key != pathKey || lineStart - base >= kWriteBytes) {
            if (!write(i)) {
                return result;
            }
            if (key != pathKey) {
                path = core::LogFileName(dir, split, now);
                pathKey = key;
            }
        }
    }
    if (write(ends.size()) && !prepared.m_error.empty()) {
        result.Error = Status::Error(prepared.m_error);
    }
    return result;
}

ExportResult FileExport::Export(const ExportTarget& target, const LineBatch& lines) {
    m_prepared.Clear();
    Prepare(target, lines, m_prepared);
    return Commit(target, m_prepared);
}

}  // namespace corvane::monitoring
