#include "database/Spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileIo.h"

namespace corvane::database {

namespace {

constexpr char kMagic[8] = {'C', 'R', 'V', 'S', 'P', 'L', '1', '\n'};
constexpr std::uint32_t kMaxRecord = 64u << 20;  // a row is a few KB; more is a broken file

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

std::string Header(const SpoolKey& key, std::uint64_t offset) {
    std::string out(kMagic, sizeof kMagic);
    out += U64(offset);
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

// Reads the key and read offset of a spool file; false when it is none.
bool ReadHeader(int fd, SpoolKey& key, std::uint64_t& offset, std::uint64_t& headerSize) {
    unsigned char fixed[24];
    if (!ReadExact(fd, 0, fixed, sizeof fixed) || std::memcmp(fixed, kMagic, sizeof kMagic) != 0) {
        return false;
    }
    offset = GetU64(fixed + 8);
    key.DBType = static_cast<int>(GetU32(fixed + 16));
    const std::uint32_t dsnLength = GetU32(fixed + 20);
    if (dsnLength > 65536) {
        return false;
    }
    key.DataSource.resize(dsnLength);
    if (!ReadExact(fd, 24, key.DataSource.data(), dsnLength)) {
        return false;
    }
    unsigned char userLength[4];
    if (!ReadExact(fd, 24 + dsnLength, userLength, 4) || GetU32(userLength) > 65536) {
        return false;
    }
    key.User.resize(GetU32(userLength));
    if (!ReadExact(fd, 28 + dsnLength, key.User.data(), key.User.size())) {
        return false;
    }
    headerSize = 28 + dsnLength + key.User.size();
    return offset >= headerSize;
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

Spool::Spool(std::string dataDir, SpoolKey key, std::uint64_t limitBytes)
    : m_dataDir(std::move(dataDir)), m_key(std::move(key)), m_limit(limitBytes) {}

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
    SpoolKey key;
    std::uint64_t offset = 0;
    std::uint64_t headerSize = 0;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        !ReadHeader(fd, key, offset, headerSize) || !(key == m_key)) {
        close(fd);
        error = "The database spool " + Path() + " is not a spool of this destination; left alone";
        return false;
    }
    m_fd = fd;
    m_headerSize = headerSize;
    m_readOffset = offset;
    // Count the complete rows; a row cut short by a crash is cut off.
    std::uint64_t at = offset;
    std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    m_depth = 0;
    while (at + 4 <= size) {
        unsigned char length[4];
        if (!ReadExact(fd, at, length, 4)) {
            break;
        }
        const std::uint64_t next = at + 4 + GetU32(length);
        if (GetU32(length) > kMaxRecord || next > size) {
            break;
        }
        at = next;
        ++m_depth;
    }
    if (at != size) {
        if (ftruncate(fd, static_cast<off_t>(at)) != 0) {
            error = "Unable to repair the database spool " + Path() + " [" +
                    platform::ErrnoText(errno) + "]";
        }
    }
    m_endOffset = at;
    return true;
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
    const std::string header = Header(m_key, 0);
    m_headerSize = header.size();
    const std::string withOffset = Header(m_key, m_headerSize);
    if (!WriteAt(fd, 0, withOffset) || fdatasync(fd) != 0) {
        error = "Unable to write the database spool " + Path() + " [" + platform::ErrnoText(errno) +
                "]";
        close(fd);
        unlink(Path().c_str());
        return false;
    }
    m_fd = fd;
    m_readOffset = m_endOffset = m_headerSize;
    m_depth = 0;
    return true;
}

std::size_t Spool::Append(const std::vector<SpoolRow>& rows, std::string& error) {
    if (rows.empty() || !EnsureOpen(error)) {
        return 0;
    }
    std::string data;
    std::size_t appended = 0;
    for (const SpoolRow& row : rows) {
        std::string record;
        for (const std::string& value : row) {
            PutU32(record, static_cast<std::uint32_t>(value.size()));
            record += value;
        }
        std::string framed;
        PutU32(framed, static_cast<std::uint32_t>(record.size()));
        framed += record;
        if (m_endOffset - m_headerSize + data.size() + framed.size() > m_limit) {
            ++m_dropped;
            continue;
        }
        data += framed;
        ++appended;
    }
    if (data.empty()) {
        return 0;
    }
    if (!WriteAt(m_fd, m_endOffset, data) || fdatasync(m_fd) != 0) {
        error = "Unable to write the database spool " + Path() + " [" + platform::ErrnoText(errno) +
                "]";
        // Whatever part reached the file is cut off again: the rows count as not written.
        if (ftruncate(m_fd, static_cast<off_t>(m_endOffset)) != 0) {
            // The read side stops at the first incomplete record all the same.
        }
        return 0;
    }
    m_endOffset += data.size();
    m_depth += appended;
    return appended;
}

bool Spool::ReadRecordAt(std::uint64_t offset, SpoolRow& row, std::uint64_t& next) {
    unsigned char length[4];
    if (offset + 4 > m_endOffset || !ReadExact(m_fd, offset, length, 4)) {
        return false;
    }
    const std::uint32_t size = GetU32(length);
    if (size > kMaxRecord || offset + 4 + size > m_endOffset) {
        return false;
    }
    std::string record(size, '\0');
    if (!ReadExact(m_fd, offset + 4, record.data(), size)) {
        return false;
    }
    row.clear();
    std::size_t at = 0;
    while (at + 4 <= record.size()) {
        const std::uint32_t valueSize =
            GetU32(reinterpret_cast<const unsigned char*>(record.data() + at));
        at += 4;
        if (at + valueSize > record.size()) {
            return false;
        }
        row.emplace_back(record, at, valueSize);
        at += valueSize;
    }
    next = offset + 4 + size;
    return true;
}

bool Spool::Peek(std::size_t max, std::vector<SpoolRow>& rows, std::string& error) {
    rows.clear();
    m_peekEnds.clear();
    if (m_fd < 0 || m_depth == 0) {
        return true;
    }
    std::uint64_t at = m_readOffset;
    while (rows.size() < max && at < m_endOffset) {
        SpoolRow row;
        std::uint64_t next = 0;
        if (!ReadRecordAt(at, row, next)) {
            error = "Unable to read the database spool " + Path();
            return false;
        }
        rows.push_back(std::move(row));
        m_peekEnds.push_back(next);
        at = next;
    }
    return true;
}

bool Spool::WriteOffset(std::string& error) {
    if (!WriteAt(m_fd, sizeof kMagic, U64(m_readOffset)) || fdatasync(m_fd) != 0) {
        error = "Unable to write the database spool " + Path() + " [" + platform::ErrnoText(errno) +
                "]";
        return false;
    }
    return true;
}

bool Spool::Consume(std::size_t count, std::string& error) {
    if (count == 0 || m_fd < 0) {
        return true;
    }
    count = std::min(count, m_peekEnds.size());
    if (count == 0) {
        return true;
    }
    m_readOffset = m_peekEnds[count - 1];
    m_depth -= std::min<std::uint64_t>(m_depth, count);
    m_peekEnds.erase(m_peekEnds.begin(), m_peekEnds.begin() + static_cast<std::ptrdiff_t>(count));
    if (m_depth == 0 || m_readOffset >= m_endOffset) {
        // All stored: the file goes, so that an empty spool leaves nothing behind.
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
    return WriteOffset(error);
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
        SpoolKey key;
        std::uint64_t offset = 0;
        std::uint64_t headerSize = 0;
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            ReadHeader(fd, key, offset, headerSize) && key.FileName() == name) {
            keys.push_back(std::move(key));
        }
        close(fd);
    }
    closedir(dir);
    return keys;
}

}  // namespace corvane::database
