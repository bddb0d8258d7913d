#include "database/Spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/FileIo.h"

namespace corvane::database {

namespace {

constexpr char kMagic[8] = {'C', 'R', 'V', 'S', 'P', 'L', '2', '\n'};
constexpr char kMagicV1[8] = {'C', 'R', 'V', 'S', 'P', 'L', '1', '\n'};
constexpr std::uint64_t kOffsetAt = 8;
constexpr std::uint64_t kDroppedAt = 16;         // second layout only
constexpr std::uint32_t kMaxRecord = 64u << 20;  // a row is a few KB; more is a broken file
constexpr std::uint32_t kMaxName = 65536;
// After damage, reading goes on where this many sound records follow one another (or sound
// records reach the end): a stray byte pattern inside a value does not pass for that.
constexpr int kSoundRecords = 4;
// Small, as the search after damage jumps about; the walk through a whole file reads it in order.
constexpr std::size_t kWindow = 16 << 10;

void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}
std::uint32_t GetU32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::string U64(std::uint64_t v) {
    std::string out;
    for (int i = 0; i < 8; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return out;
}
std::uint64_t GetU64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

std::string Header(const SpoolKey& key, std::uint64_t offset, std::uint64_t dropped) {
    std::string out(kMagic, sizeof kMagic);
    out += U64(offset);
    out += U64(dropped);
    PutU32(out, static_cast<std::uint32_t>(key.DBType));
    PutU32(out, static_cast<std::uint32_t>(key.DataSource.size()));
    out += key.DataSource;
    PutU32(out, static_cast<std::uint32_t>(key.User.size()));
    out += key.User;
    return out;
}

bool ReadExact(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;  // shorter than it was a moment ago
            }
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool WriteAt(int fd, std::uint64_t offset, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// The bytes of a file up to end, read a window at a time, for walking its records.
class FileWindow {
  public:
    FileWindow(int fd, std::uint64_t end) : m_fd(fd), m_end(end) {}

    // The size bytes at offset; nullptr when they reach beyond end, or when reading failed
    // (Error() is then the errno value). Valid until the next call.
    const unsigned char* Get(std::uint64_t offset, std::size_t size) {
        if (offset > m_end || size > m_end - offset) {
            return nullptr;
        }
        if (size == 0) {
            static constexpr unsigned char kNothing = 0;
            return &kNothing;
        }
        if (offset < m_start || offset + size > m_start + m_buffer.size()) {
            const std::size_t length = static_cast<std::size_t>(
                std::min<std::uint64_t>(std::max(size, kWindow), m_end - offset));
            m_buffer.resize(length);
            if (!ReadExact(m_fd, offset, m_buffer.data(), length)) {
                m_error = errno;
                m_buffer.clear();
                return nullptr;
            }
            m_start = offset;
        }
        return m_buffer.data() + (offset - m_start);
    }
    int Error() const { return m_error; }
    std::uint64_t End() const { return m_end; }

  private:
    int m_fd;
    std::uint64_t m_end;
    std::vector<unsigned char> m_buffer;
    std::uint64_t m_start = 0;
    int m_error = 0;
};

enum class Record { Whole, Damaged, Unreadable };

// The record at offset, checked whole: its length within the file, and its values (at least
// one) filling it exactly. row (when given) receives the values. The lengths are followed
// through the window, so that a bogus length costs no read of the bytes it claims.
Record ReadRecord(FileWindow& file, std::uint64_t offset, SpoolRow* row, std::uint64_t& next) {
    const auto unusable = [&] { return file.Error() != 0 ? Record::Unreadable : Record::Damaged; };
    const unsigned char* length = file.Get(offset, 4);
    if (length == nullptr) {
        return unusable();
    }
    const std::uint32_t size = GetU32(length);
    const std::uint64_t end = offset + 4 + size;
    if (size > kMaxRecord || end > file.End()) {
        return Record::Damaged;
    }
    std::size_t values = 0;
    for (std::uint64_t at = offset + 4; at < end; ++values) {
        const unsigned char* valueLength = end - at < 4 ? nullptr : file.Get(at, 4);
        if (valueLength == nullptr) {
            return unusable();
        }
        if (GetU32(valueLength) > end - at - 4) {
            return Record::Damaged;
        }
        at += 4 + GetU32(valueLength);
    }
    if (values == 0) {
        return Record::Damaged;  // we never write an empty row; zeroed bytes look like one
    }
    if (row != nullptr) {
        row->clear();
        row->reserve(values);
        for (std::uint64_t at = offset + 4; at < end;) {
            const unsigned char* valueLength = file.Get(at, 4);
            if (valueLength == nullptr) {
                return unusable();
            }
            const std::uint32_t valueSize = GetU32(valueLength);
            const unsigned char* value = file.Get(at + 4, valueSize);
            if (value == nullptr) {
                return unusable();
            }
            row->emplace_back(reinterpret_cast<const char*>(value), valueSize);
            at += 4 + valueSize;
        }
    }
    next = end;
    return Record::Whole;
}

// Where reading goes on after a damaged record at offset: the first later offset from which
// sound records follow, or end when there is none.
std::uint64_t NextSound(FileWindow& file, std::uint64_t offset, std::uint64_t end) {
    for (std::uint64_t candidate = offset + 1; candidate < end && file.Error() == 0; ++candidate) {
        std::uint64_t at = candidate;
        int sound = 0;
        while (sound < kSoundRecords && at < end) {
            std::uint64_t next = 0;
            if (ReadRecord(file, at, nullptr, next) != Record::Whole) {
                break;
            }
            at = next;
            ++sound;
        }
        if (sound == kSoundRecords || at == end) {
            return candidate;
        }
    }
    return end;
}

struct HeaderFields {
    SpoolKey Key;
    int Version = 2;
    std::uint64_t Offset = 0;
    std::uint64_t Dropped = 0;
    std::uint64_t Size = 0;
};

// Reads the header of a spool file of either layout; false when it is none.
bool ReadHeader(int fd, HeaderFields& header) {
    unsigned char fixed[24];
    if (!ReadExact(fd, 0, fixed, sizeof fixed)) {
        return false;
    }
    if (std::memcmp(fixed, kMagic, sizeof kMagic) == 0) {
        header.Version = 2;
    } else if (std::memcmp(fixed, kMagicV1, sizeof kMagicV1) == 0) {
        header.Version = 1;
    } else {
        return false;
    }
    header.Offset = GetU64(fixed + kOffsetAt);
    std::uint64_t at = 16;
    if (header.Version == 2) {
        header.Dropped = GetU64(fixed + kDroppedAt);
        at = 24;
    }
    const auto readU32 = [&](std::uint32_t& value) {
        unsigned char bytes[4];
        if (!ReadExact(fd, at, bytes, 4)) {
            return false;
        }
        value = GetU32(bytes);
        at += 4;
        return true;
    };
    const auto readText = [&](std::string& text) {
        std::uint32_t length = 0;
        if (!readU32(length) || length > kMaxName) {
            return false;
        }
        text.resize(length);
        if (!ReadExact(fd, at, text.data(), length)) {
            return false;
        }
        at += length;
        return true;
    };
    std::uint32_t type = 0;
    if (!readU32(type) || !readText(header.Key.DataSource) || !readText(header.Key.User)) {
        return false;
    }
    header.Key.DBType = static_cast<int>(type);
    header.Size = at;
    return true;
}

std::string TimeStamp(const platform::LocalDateTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return text;
}

}  // namespace

std::string SpoolKey::FileName() const {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    const auto mix = [&](std::string_view bytes) {
        for (unsigned char c : bytes) {
            hash = (hash ^ c) * 1099511628211ull;
        }
        hash = (hash ^ 0xFF) * 1099511628211ull;  // separator
    };
    mix(std::to_string(DBType));
    mix(DataSource);
    mix(User);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name = "DBSPOOL-";
    for (int shift = 60; shift >= 0; shift -= 4) {
        name += kHex[(hash >> shift) & 0xF];
    }
    return name + ".DAT";
}

Spool::Spool(std::string dataDir, SpoolKey key, std::uint64_t limitBytes,
             const platform::Clock& clock, SpoolReport report)
    : m_dataDir(std::move(dataDir)),
      m_key(std::move(key)),
      m_limit(limitBytes),
      m_clock(clock),
      m_report(std::move(report)) {}

Spool::~Spool() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

std::string Spool::Path() const {
    return m_dataDir + m_key.FileName();
}

bool Spool::OpenExisting(std::string& error) {
    if (m_fd >= 0) {
        return true;
    }
    const int fd = open(Path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT) {
            error = "Unable to open the database spool " + Path() + " [" +
                    platform::ErrnoText(errno) + "]";
        }
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        error = "The database spool " + Path() + " is not a regular file; left alone";
        return false;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // A crash right after the file was made leaves it empty, or with part of its header.
    const std::string fresh = Header(m_key, Header(m_key, 0, 0).size(), 0);
    if (size < fresh.size()) {
        std::string bytes(size, '\0');
        if (ReadExact(fd, 0, bytes.data(), bytes.size()) && fresh.starts_with(bytes)) {
            if (!StartFresh(fd, error)) {
                close(fd);
                return false;
            }
            return true;
        }
    }
    HeaderFields header;
    if (!ReadHeader(fd, header) || !(header.Key == m_key)) {
        return SetAside(fd, "not a spool of this destination", error);
    }
    if (header.Offset < header.Size) {
        return SetAside(
            fd, "its read offset " + std::to_string(header.Offset) + " lies inside its header",
            error);
    }
    if (header.Offset > size) {
        return SetAside(fd,
                        "its read offset " + std::to_string(header.Offset) +
                            " lies beyond its end at " + std::to_string(size),
                        error);
    }
    // Walk every record from the header on: the read offset must be where one starts, rows
    // after it wait, and an incomplete or damaged end is cut off.
    FileWindow file(fd, size);
    std::uint64_t at = header.Size;
    std::uint64_t depth = 0;
    while (at < size) {
        std::uint64_t next = 0;
        const Record record = ReadRecord(file, at, nullptr, next);
        if (record == Record::Whole) {
            if (at < header.Offset && header.Offset < next) {
                return SetAside(
                    fd, "its read offset " + std::to_string(header.Offset) + " lies inside a row",
                    error);
            }
            depth += at >= header.Offset ? 1 : 0;
            at = next;
            continue;
        }
        if (record == Record::Damaged) {
            next = NextSound(file, at, size);
        }
        if (file.Error() != 0) {
            error = "Unable to read the database spool " + Path() + " [" +
                    platform::ErrnoText(file.Error()) + "]";
            close(fd);
            return false;
        }
        if (next <= header.Offset) {
            at = next;  // damage among stored rows is no concern any more
            continue;
        }
        if (at < header.Offset) {
            at = header.Offset;
            continue;
        }
        if (next == size) {
            break;
        }
        ++depth;  // a damaged stretch, skipped when reading reaches it
        at = next;
    }
    if (at < size) {
        if (ftruncate(fd, static_cast<off_t>(at)) != 0) {
            error = "Unable to repair the database spool " + Path() + " [" +
                    platform::ErrnoText(errno) + "]";
            close(fd);
            return false;
        }
        ++m_damaged;
        m_report("The database spool " + Path() + " ends in a damaged or incomplete row at byte " +
                 std::to_string(at) + ": " + std::to_string(size - at) + " bytes cut off");
    }
    m_fd = fd;
    m_version = header.Version;
    m_headerSize = header.Size;
    m_readOffset = header.Offset;
    m_endOffset = at;
    m_depth = depth;
    m_dropped = header.Dropped;
    return true;
}

bool Spool::StartFresh(int fd, std::string& error) {
    const std::string header = Header(m_key, 0, m_dropped);
    if (ftruncate(fd, 0) != 0 || !WriteAt(fd, 0, Header(m_key, header.size(), m_dropped)) ||
        fdatasync(fd) != 0) {
        error = "Unable to write the database spool " + Path() + " [" + platform::ErrnoText(errno) +
                "]";
        return false;
    }
    m_fd = fd;
    m_version = 2;
    m_headerSize = m_readOffset = m_endOffset = header.size();
    m_depth = 0;
    return true;
}

bool Spool::SetAside(int fd, const std::string& why, std::string& error) {
    close(fd);
    const std::string stamp = Path() + ".damaged-" + TimeStamp(m_clock.Now());
    std::string aside = stamp;
    // A file set aside earlier in the same second keeps its name.
    for (int n = 2;; ++n) {
        const int renameError = platform::RenameNoReplace(AT_FDCWD, Path(), aside);
        if (renameError == 0) {
            break;
        }
        if (renameError != EEXIST || n > 100) {
            error = "Unable to set aside the damaged database spool " + Path() + " (" + why +
                    ") [" + platform::ErrnoText(renameError) + "]";
            return false;
        }
        aside = stamp + "-" + std::to_string(n);
    }
    m_report("The database spool " + Path() + " cannot be used (" + why + "): set aside as " +
             aside + "; a new spool takes the rows");
    return false;
}

bool Spool::EnsureOpen(std::string& error) {
    if (m_fd >= 0) {
        return true;
    }
    std::string openError;
    if (OpenExisting(openError)) {
        return true;
    }
    if (!openError.empty()) {
        error = openError;
        return false;
    }
    const int fd = open(Path().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "Unable to create the database spool " + Path() + " [" +
                platform::ErrnoText(errno) + "]";
        return false;
    }
    if (!StartFresh(fd, error)) {
        close(fd);
        unlink(Path().c_str());
        return false;
    }
    return true;
}

namespace {

// A row as the file holds it: its record's length, then each value's length and bytes.
std::size_t FramedSize(const SpoolRow& row) {
    std::size_t size = 4;
    for (const std::string& value : row) {
        size += 4 + value.size();
    }
    return size;
}

void AppendFramed(std::string& out, const SpoolRow& row, std::size_t framedSize) {
    PutU32(out, static_cast<std::uint32_t>(framedSize - 4));
    for (const std::string& value : row) {
        PutU32(out, static_cast<std::uint32_t>(value.size()));
        out += value;
    }
}

}  // namespace

std::size_t Spool::Prepend(const std::vector<SpoolRow>& rows, std::string& error) {
    if (rows.empty()) {
        return 0;
    }
    if (m_fd < 0 || m_depth == 0 || m_readOffset >= m_endOffset) {
        std::string data;
        for (const SpoolRow& row : rows) {
            AppendFramed(data, row, FramedSize(row));
        }
        if (!EnsureOpen(error)) {
            return 0;
        }
        if (!WriteAt(m_fd, m_endOffset, data) || fdatasync(m_fd) != 0) {
            error = "Unable to write the database spool " + Path() + " [" +
                    platform::ErrnoText(errno) + "]";
            if (ftruncate(m_fd, static_cast<off_t>(m_endOffset)) != 0) {
                // The read side stops at the first incomplete record all the same.
            }
            return 0;
        }
        m_endOffset += data.size();
        m_depth += rows.size();
        return rows.size();
    }
    const std::string fresh = Path() + ".new";
    const int fd = open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    const auto fail = [&](int errorNumber) {
        error = "Unable to write the database spool " + fresh + " [" +
                platform::ErrnoText(errorNumber) + "]";
        if (fd >= 0) {
            close(fd);
            unlink(fresh.c_str());
        }
        return std::size_t{0};
    };
    if (fd < 0) {
        return fail(errno);
    }
    const std::uint64_t headerSize = Header(m_key, 0, m_dropped).size();
    std::string data = Header(m_key, headerSize, m_dropped);
    for (const SpoolRow& row : rows) {
        AppendFramed(data, row, FramedSize(row));
    }
    if (!WriteAt(fd, 0, data)) {
        return fail(errno);
    }
    // The waiting rows as they stand, after the new ones.
    std::uint64_t to = data.size();
    std::vector<char> buffer(1 << 20);
    for (std::uint64_t from = m_readOffset; from < m_endOffset;) {
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_endOffset - from));
        if (!ReadExact(m_fd, from, buffer.data(), size) ||
            !WriteAt(fd, to, std::string_view(buffer.data(), size))) {
            return fail(errno);
        }
        from += size;
        to += size;
    }
    if (fdatasync(fd) != 0 || rename(fresh.c_str(), Path().c_str()) != 0) {
        return fail(errno);
    }
    close(m_fd);
    m_fd = fd;
    m_version = 2;
    m_headerSize = m_readOffset = headerSize;
    m_endOffset = to;
    m_depth += rows.size();
    m_peekEnds.clear();
    return rows.size();
}

std::size_t Spool::Append(const std::vector<SpoolRow>& rows, std::string& error) {
    if (rows.empty() || !EnsureOpen(error)) {
        return 0;
    }
    const std::uint64_t droppedBefore = m_dropped;
    // Written in pieces through one buffer kept between calls: a flood's batch of many
    // megabytes costs neither fresh pages nor copies of a growing string.
    std::string& data = m_writeBuffer;
    data.clear();
    std::uint64_t written = 0;
    const auto failed = [&] {
        error = "Unable to write the database spool " + Path() + " [" + platform::ErrnoText(errno) +
                "]";
        // Whatever part reached the file is cut off again: the rows count as not written.
        if (ftruncate(m_fd, static_cast<off_t>(m_endOffset)) != 0) {
            // The read side stops at the first incomplete record all the same.
        }
        ReleaseWriteBuffer();
        return std::size_t{0};
    };
    std::size_t appended = 0;
    for (const SpoolRow& row : rows) {
        const std::size_t size = FramedSize(row);
        if (m_endOffset - m_headerSize + written + data.size() + size > m_limit) {
            ++m_dropped;
            continue;
        }
        AppendFramed(data, row, size);
        ++appended;
        if (data.size() >= kWritePiece) {
            if (!WriteAt(m_fd, m_endOffset + written, data)) {
                return failed();
            }
            written += data.size();
            data.clear();
        }
    }
    // The drop count goes into the header with the rows, so that a restart still reports it.
    const bool countDrops = m_version == 2 && m_dropped != droppedBefore;
    if (written == 0 && data.empty() && !countDrops) {
        return 0;
    }
    if (!WriteAt(m_fd, m_endOffset + written, data) ||
        (countDrops && !WriteAt(m_fd, kDroppedAt, U64(m_dropped))) || fdatasync(m_fd) != 0) {
        return failed();
    }
    m_endOffset += written + data.size();
    m_depth += appended;
    ReleaseWriteBuffer();
    return appended;
}

void Spool::ReleaseWriteBuffer() {
    // A single huge row may have grown it: that memory is not kept.
    if (m_writeBuffer.capacity() > 2 * kWritePiece) {
        std::string().swap(m_writeBuffer);
    }
    m_writeBuffer.clear();
}

bool Spool::Peek(std::size_t max, std::vector<SpoolRow>& rows, std::string& error) {
    rows.clear();
    m_peekEnds.clear();
    if (m_fd < 0 || m_depth == 0) {
        return true;
    }
    FileWindow file(m_fd, m_endOffset);
    std::uint64_t at = m_readOffset;
    while (rows.size() < max && at < m_endOffset) {
        SpoolRow row;
        std::uint64_t next = 0;
        const Record record = ReadRecord(file, at, &row, next);
        if (record == Record::Whole) {
            rows.push_back(std::move(row));
            m_peekEnds.push_back(next);
            at = next;
            continue;
        }
        if (!rows.empty()) {
            return true;  // these first; the next call deals with what follows
        }
        if (record == Record::Damaged) {
            next = NextSound(file, at, m_endOffset);
        }
        if (file.Error() != 0) {
            error = "Unable to read the database spool " + Path() + " [" +
                    platform::ErrnoText(file.Error()) + "]";
            return false;
        }
        // Skipped for good: the read offset moves past it at once.
        ++m_damaged;
        m_report("The database spool " + Path() + " holds a damaged row at byte " +
                 std::to_string(at) + ": " + std::to_string(next - at) +
                 " bytes skipped, the rows after them are kept");
        if (!MoveReadOffset(next, 1, error)) {
            return false;
        }
        if (m_fd < 0) {
            return true;  // nothing was left
        }
        at = next;
    }
    return true;
}

bool Spool::WriteOffset(std::string& error) {
    if (!WriteAt(m_fd, kOffsetAt, U64(m_readOffset)) || fdatasync(m_fd) != 0) {
        error = "Unable to write the database spool " + Path() + " [" + platform::ErrnoText(errno) +
                "]";
        return false;
    }
    return true;
}

bool Spool::MoveReadOffset(std::uint64_t offset, std::uint64_t rows, std::string& error) {
    m_readOffset = offset;
    m_depth -= std::min(m_depth, rows);
    if (m_readOffset >= m_endOffset) {
        // All settled: the file goes, so that an empty spool leaves nothing behind.
        close(m_fd);
        m_fd = -1;
        m_depth = 0;
        m_peekEnds.clear();
        if (unlink(Path().c_str()) != 0 && errno != ENOENT) {
            error = "Unable to remove the database spool " + Path() + " [" +
                    platform::ErrnoText(errno) + "]";
            return false;
        }
        return true;
    }
    if (m_depth == 0) {
        m_depth = 1;  // bytes are left, so something waits
    }
    return WriteOffset(error);
}

bool Spool::Consume(std::size_t count, std::string& error) {
    if (count == 0 || m_fd < 0) {
        return true;
    }
    count = std::min(count, m_peekEnds.size());
    if (count == 0) {
        return true;
    }
    const std::uint64_t offset = m_peekEnds[count - 1];
    m_peekEnds.erase(m_peekEnds.begin(), m_peekEnds.begin() + static_cast<std::ptrdiff_t>(count));
    return MoveReadOffset(offset, count, error);
}

std::vector<SpoolKey> Spool::FindExisting(const std::string& dataDir) {
    std::vector<SpoolKey> keys;
    DIR* dir = opendir(dataDir.c_str());
    if (dir == nullptr) {
        return keys;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with("DBSPOOL-") || !name.ends_with(".DAT")) {
            continue;
        }
        const int fd = open((dataDir + std::string(name)).c_str(),
                            O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        struct stat info {};
        HeaderFields header;
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ReadHeader(fd, header) &&
            header.Key.FileName() == name) {
            keys.push_back(std::move(header.Key));
        }
        close(fd);
    }
    closedir(dir);
    return keys;
}

}  // namespace corvane::database
