#include "core/RecordFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "platform/FileIo.h"

namespace corvane::core {
namespace {

// Reads a file in large chunks and hands it out a record at a time.
class ChunkReader {
  public:
    explicit ChunkReader(int fd) : m_fd(fd), m_buffer(64 * 1024) {}

    // False at end of file or on an error before n bytes came.
    bool ReadExact(std::uint8_t* out, std::size_t n) {
        while (n > 0) {
            if (m_pos == m_end && !Fill()) {
                return false;
            }
            const std::size_t take = std::min(n, m_end - m_pos);
            std::memcpy(out, m_buffer.data() + m_pos, take);
            m_pos += take;
            out += take;
            n -= take;
        }
        return true;
    }

  private:
    bool Fill() {
        for (;;) {
            const ssize_t got = ::read(m_fd, m_buffer.data(), m_buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            m_pos = 0;
            m_end = static_cast<std::size_t>(got);
            return true;
        }
    }

    int m_fd;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
};

class FileCloser {
  public:
    explicit FileCloser(int fd) : m_fd(fd) {}
    ~FileCloser() { ::close(m_fd); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

  private:
    int m_fd;
};

// Opens a regular file for reading; -1 for anything else (missing, a directory, a FIFO).
int OpenRegularFile(const std::string& path) {
    // O_NONBLOCK so that a FIFO in the file's place cannot stall start-up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Cuts a value at its first NUL byte; true when it held one. A NUL inside a path or connection
// value would end it early for the system but not for us ("logs\0x" opens "logs").
template <std::size_t N>
bool CutAtNul(ShortString<N>& text, const char* name, std::vector<const char*>& cut) {
    const std::string_view value = text.View();
    const std::size_t nul = value.find('\0');
    if (nul == std::string_view::npos) {
        return false;
    }
    text.Set(value.substr(0, nul));
    cut.push_back(name);
    return true;
}

// The values of a record used as paths, names or connection values, each cut at a NUL.
void CutNulValues(TFilterRecord& r, std::vector<const char*>& cut) {
    CutAtNul(r.LogWindowName, "LogWindowName", cut);
    CutAtNul(r.LogFileDir, "LogFileDir", cut);
    CutAtNul(r.DBODBCDSN, "DBODBCDSN", cut);
    CutAtNul(r.DBUser, "DBUser", cut);
    CutAtNul(r.DBPass, "DBPass", cut);
}
void CutNulValues(TMonitorRecord& r, std::vector<const char*>& cut) {
    CutAtNul(r.MonitorDir, "MonitorDir", cut);
    CutAtNul(r.MatchFiles, "MatchFiles", cut);
    CutAtNul(r.DBODBCDSN, "DBODBCDSN", cut);
    CutAtNul(r.DBUser, "DBUser", cut);
    CutAtNul(r.DBPass, "DBPass", cut);
    CutAtNul(r.LogFileDir, "LogFileDir", cut);
    CutAtNul(r.DBTable, "DBTable", cut);
}
void CutNulValues(TLogFormatRecord&, std::vector<const char*>&) {}
void CutNulValues(TLogFieldRecord&, std::vector<const char*>&) {}

// Where a record being loaded comes from, for the checks' error log lines.
struct RecordOrigin {
    const std::string& path;
    long number;  // from 1
    Diagnostics& diagnostics;
};

// The load loop shared by the four files. For each whole record: add an entry (a failed add
// stops the file), copy the bytes over it keeping its own slot, and delete it again when the
// check drops it.
template <class List, class Add, class Check, class Delete>
void LoadFile(const std::string& path, std::int32_t version, List& list, Diagnostics& diagnostics,
              Add add, Check check, Delete remove) {
    using R = typename List::Record;
    const int fd = OpenRegularFile(path);
    if (fd < 0) {
        return;
    }
    FileCloser closer(fd);
    try {
        ChunkReader reader(fd);
        LeInt32 fileVersion{};
        if (!reader.ReadExact(fileVersion.Raw.data(), fileVersion.Raw.size()) ||
            fileVersion.Get() != version) {
            diagnostics.SetStatus(kInvalidFileVersionText, 0);
            return;
        }
        std::array<std::uint8_t, sizeof(R)> bytes;
        for (long position = 0; reader.ReadExact(bytes.data(), bytes.size()); ++position) {
            const int index = add();
            if (index < 0) {
                // The file stays as it is; say what was left out rather than lose it silently.
                diagnostics.LogError("Loading " + path + " stopped at record " +
                                     std::to_string(position + 1) +
                                     ": no more records can be added (every filter rule and "
                                     "monitor takes one of 256 connection slots)");
                return;
            }
            R record = RecordFromBytes<R>(bytes);
            std::vector<const char*> cut;
            CutNulValues(record, cut);
            if (!cut.empty()) {
                // Names only: one of them may be a password.
                std::string text = "Loading " + path + ": record " + std::to_string(position + 1) +
                                   ": a NUL byte cut short";
                for (const char* name : cut) {
                    text += ' ';
                    text += name;
                }
                diagnostics.LogError(text);
            }
            const bool keep = check(record, RecordOrigin{path, position + 1, diagnostics});
            list.Set(index, record);
            if (!keep) {
                remove(index);
            }
        }
    } catch (const std::bad_alloc&) {
        // Out of memory: the records loaded so far stay.
    }
}

template <std::size_t N>
bool ReplaceChar(ShortString<N>& text, char from, char to) {
    std::string value = text.Get();
    if (value.find(from) == std::string::npos) {
        return false;
    }
    std::replace(value.begin(), value.end(), from, to);
    text.Set(value);
    return true;
}

template <std::size_t N>
bool EndsWithSlash(const ShortString<N>& text) {
    const std::string_view value = text.View();
    return !value.empty() && value.back() == '/';
}

// Windows-era files separate directories with "\"; a Linux name may hold one. A path without a
// "/" is taken for a Windows-era one and its "\" become "/"; a path with a "/" is a Linux path
// and keeps every "\" as part of a name.
template <std::size_t N>
void RepairSeparators(ShortString<N>& path) {
    if (path.View().find('/') == std::string_view::npos) {
        ReplaceChar(path, '\\', '/');
    }
}

bool CheckFilter(TFilterRecord& record, const RecordOrigin& origin) {
    if (TrimControl(record.MatchText.View()).empty()) {
        return false;
    }
    RepairSeparators(record.LogFileDir);
    if (record.LogFileDir.Length() == 0) {
        // An empty directory stays empty: a separator would make it "/", and the rule would
        // write its log files into the root directory.
        if (record.Active && record.PerformFunction == PerformSaveToLogFile) {
            record.Active = false;
            origin.diagnostics.LogError("Loading " + origin.path + ": record " +
                                        std::to_string(origin.number) + ", the rule matching \"" +
                                        record.MatchText.Get() +
                                        "\", saves to a log file but has no Log File Directory; "
                                        "it is made inactive");
        }
        return true;
    }
    if (!EndsWithSlash(record.LogFileDir) && record.LogFileDir.Length() < 250) {
        record.LogFileDir.Set(record.LogFileDir.Get() + "/");
    }
    return true;
}

bool CheckMonitor(TMonitorRecord& record, const RecordOrigin&) {
    if (TrimControl(record.MonitorDir.View()).empty()) {
        return false;
    }
    RepairSeparators(record.MonitorDir);
    RepairSeparators(record.LogFileDir);
    if (!EndsWithSlash(record.MonitorDir)) {
        record.MonitorDir.Set(record.MonitorDir.Get() + "/");  // cut to 250 by Set
    }
    return true;
}

bool CheckLogFormat(const TLogFormatRecord& record, const RecordOrigin&) {
    return !TrimControl(record.FormatName.View()).empty();
}

bool CheckLogField(const TLogFieldRecord& record, const RecordOrigin&) {
    return record.FormatNumber.Get() >= 0;
}

// The version and every present record in index order, taken under the list's lock.
template <class List>
std::string Snapshot(const List& list, std::int32_t version) {
    using R = typename List::Record;
    return list.WithLock([&](const auto& guard) {
        std::string content;
        content.reserve(4 + static_cast<std::size_t>(guard.Count()) * sizeof(R));
        LeInt32 head{};
        head = version;
        content.append(reinterpret_cast<const char*>(head.Raw.data()), head.Raw.size());
        for (int i = 0; i < guard.Count(); ++i) {
            if (const R* record = guard.At(i)) {
                const auto bytes = BytesOf(*record);
                content.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            }
        }
        return content;
    });
}

template <class List>
Status SaveFile(const std::string& dataDir, const char* name, std::int32_t version,
                const List& list, unsigned mode, Diagnostics& diagnostics) {
    const std::string path = dataDir + name;
    int error = 0;
    try {
        std::string content = Snapshot(list, version);
        error = ReplaceFileContent(path, content, mode);
        // The snapshot may hold passwords; do not leave them in freed memory.
        ::explicit_bzero(content.data(), content.size());
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    if (error != 0) {
        std::string message = "Unable to write to " + path + ": " + platform::ErrnoText(error);
        diagnostics.LogError(message);
        return Status::Error(std::move(message));
    }
    return Status::Ok();
}

}  // namespace

int ReplaceFileContent(const std::string& path, std::string_view content, unsigned mode) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = dir + "." + base + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        error = errno;
    } else if (const platform::WriteResult written = platform::WriteAll(fd, content);
               !written.Ok()) {
        error = written.error;
    } else if (::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temp.c_str());
        return error;
    }
    // Make the rename itself durable; the new content is in place either way.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return 0;
}

void LoadFilters(const std::string& dataDir, FilterList& filters, Diagnostics& diagnostics) {
    LoadFile(
        dataDir + kFiltersFileName, kFiltersFileVersion, filters, diagnostics,
        [&] { return filters.AddFilter(); }, CheckFilter,
        [&](int index) { filters.DeleteFilter(index); });
}

void LoadLogFormats(const std::string& dataDir, LogFormatList& formats, LogFieldList& fields,
                    Diagnostics& diagnostics) {
    LoadFile(
        dataDir + kLogFormatsFileName, kLogFormatsFileVersion, formats, diagnostics,
        [&] { return formats.AddLogFormat(); }, CheckLogFormat,
        [&](int index) { formats.DeleteLogFormat(index); });
    // Fields are not checked against the formats: one whose format is missing loads all the same.
    LoadFile(
        dataDir + kLogFieldsFileName, kLogFieldsFileVersion, fields, diagnostics,
        [&] { return fields.AddLogField(); }, CheckLogField,
        [&](int index) { fields.DeleteLogField(index); });
}

void LoadMonitors(const std::string& dataDir, MonitorList& monitors, Diagnostics& diagnostics) {
    LoadFile(
        dataDir + kMonitorsFileName, kMonitorsFileVersion, monitors, diagnostics,
        [&] { return monitors.AddMonitor(); }, CheckMonitor,
        [&](int index) { monitors.DeleteMonitor(index); });
}

void LoadRecordFiles(const std::string& dataDir, SharedRecords& records, Diagnostics& diagnostics) {
    LoadFilters(dataDir, records.Filters, diagnostics);
    LoadLogFormats(dataDir, records.LogFormats, records.LogFields, diagnostics);
    LoadMonitors(dataDir, records.Monitors, diagnostics);
}

Status SaveFiltersFile(const std::string& dataDir, const FilterList& filters,
                       Diagnostics& diagnostics) {
    return SaveFile(dataDir, kFiltersFileName, kFiltersFileVersion, filters, 0600, diagnostics);
}

Status SaveMonitorsFile(const std::string& dataDir, const MonitorList& monitors,
                        Diagnostics& diagnostics) {
    return SaveFile(dataDir, kMonitorsFileName, kMonitorsFileVersion, monitors, 0600, diagnostics);
}

Status SaveLogFormatsFiles(const std::string& dataDir, const LogFormatList& formats,
                           const LogFieldList& fields, Diagnostics& diagnostics) {
    Status formatsSaved =
        SaveFile(dataDir, kLogFormatsFileName, kLogFormatsFileVersion, formats, 0644, diagnostics);
    Status fieldsSaved =
        SaveFile(dataDir, kLogFieldsFileName, kLogFieldsFileVersion, fields, 0644, diagnostics);
    return formatsSaved.IsOk() ? fieldsSaved : formatsSaved;
}

bool SaveFilters(const std::string& dataDir, const FilterList& filters, Diagnostics& diagnostics) {
    return SaveFiltersFile(dataDir, filters, diagnostics).IsOk();
}

bool SaveMonitors(const std::string& dataDir, const MonitorList& monitors,
                  Diagnostics& diagnostics) {
    return SaveMonitorsFile(dataDir, monitors, diagnostics).IsOk();
}

bool SaveLogFormats(const std::string& dataDir, const LogFormatList& formats,
                    const LogFieldList& fields, Diagnostics& diagnostics) {
    return SaveLogFormatsFiles(dataDir, formats, fields, diagnostics).IsOk();
}

}  // namespace corvane::core
