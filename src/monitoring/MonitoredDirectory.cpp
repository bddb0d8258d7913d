/*
 * Lists the files of one directory, claims them for reading by renaming them to a timestamped
 * "SL_" name, and keeps the read position of each in a companion progress file. Names are resolved
 * against the open descriptor m_fd, so the work stays in the same directory even if its path is
 * renamed. A claim checks the file, takes a lease, writes the progress under the new name, renames
 * the file and only then clears up the old name. That order lets a later run resume a leftover
 * file where the last one stopped.
 */
#include "monitoring/MonitoredDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "platform/FileIo.h"

namespace corvane::monitoring {

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr const char* kNewSuffix = ".new";

// Matches greedily and remembers just the latest '*': on a mismatch it goes back there and lets
// the star take one more character. For "a*c" and "abcc" the star first takes "b", then "bc", and
// the match succeeds. Letters are compared with their case.
bool Wildcard(std::string_view mask, std::string_view name) {
    std::size_t m = 0;
    std::size_t n = 0;
    std::size_t star = npos;
    std::size_t resume = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            star = m++;
            resume = n;
        } else if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
            ++m;
            ++n;
        } else if (star != npos) {
            m = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over at the end match nothing at all, so "abc*" accepts "abc".
    while (m < mask.size() && mask[m] == '*') {
        ++m;
    }
    return m == mask.size();
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

bool MatchesMask(std::string_view mask, std::string_view name) {
    if (mask.empty()) {
        return false;
    }
    // A mask that ends in ".*" also accepts names without an extension: "*.*" is tried again as
    // "*", and "app.*" matches "app".
    return Wildcard(mask, name) ||
           (EndsWith(mask, ".*") && Wildcard(mask.substr(0, mask.size() - 2), name));
}

bool IsProcessingName(std::string_view name) {
    return name.substr(0, 3) == "SL_";
}

// The second form is the temporary file that WriteProgress renames into place; one may be left
// behind by a crash.
bool IsProgressFileName(std::string_view name) {
    return IsProcessingName(name) &&
           (EndsWith(name, MonitoredDirectory::kProgressSuffix) ||
            EndsWith(name, std::string(MonitoredDirectory::kProgressSuffix) + kNewSuffix));
}

// The remainders keep each number within its digits, so the name fits the buffer: 5 April 2031,
// 06:07:08 gives "SL_20310405060708.LOG". Two calls within one second give the same name, which
// Claim has to allow for.
std::string ProcessingName(const platform::LocalDateTime& now) {
    char name[40];
    std::snprintf(name, sizeof name, "SL_%04d%02d%02d%02d%02d%02d.LOG", now.year % 10000,
                  now.month % 100, now.day % 100, now.hour % 100, now.minute % 100,
                  now.second % 100);
    return name;
}

// An empty setting stays empty instead of turning into "/", the root directory; the constructor
// then opens nothing.
std::string MonitoredPath(std::string_view monitorDir) {
    if (monitorDir.empty()) {
        return {};
    }
    std::string path(monitorDir);
    if (path.back() != '/') {
        path += '/';
    }
    return path;
}

ClaimedFile::~ClaimedFile() {
    Close();
}

void ClaimedFile::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // Makes a second Close do nothing; otherwise it could close a descriptor number that has
        // since been given to another file.
        m_fd = -1;
    }
}

Lease TakeWriteLease(int fd) {
    // The kernel tells the lease holder when another process opens the file, by SIGIO unless
    // told otherwise, and SIGIO would end this process. SIGURG is ignored unless handled, and
    // once the lease is held nobody is told at all (no owner).
    ::fcntl(fd, F_SETSIG, SIGURG);
    // A write lease is granted only while nobody else has the file open, so EAGAIN means that it
    // is in use. Other errors mean that no lease can be had here, for instance from the file
    // system, and Claim then goes on without one.
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        return errno == EAGAIN || errno == EBUSY ? Lease::Held : Lease::Unavailable;
    }
    ::fcntl(fd, F_SETOWN, 0);
    return Lease::Granted;
}

void ReleaseLease(int fd) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
}

// When the open fails m_fd is negative, and ListNames then returns no names.
MonitoredDirectory::MonitoredDirectory(std::string path) : m_path(std::move(path)) {
    if (!m_path.empty()) {
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
}

MonitoredDirectory::~MonitoredDirectory() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::vector<std::string> MonitoredDirectory::List(std::string_view mask) const {
    return ListNames(mask, false);
}

std::vector<std::string> MonitoredDirectory::ListNames(std::string_view mask,
                                                       bool withProgressFiles) const {
    std::vector<std::string> names;
    if (m_fd < 0) {
        return names;
    }
    // Each listing opens its own descriptor, because closedir closes the one it was given and
    // because a shared one would also share its read position.
    const int listFd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) {
        return names;
    }
    DIR* listing = ::fdopendir(listFd);
    if (listing == nullptr) {
        ::close(listFd);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        // Some file systems report no type in d_type, so a directory can still get into the list;
        // Claim turns it away with its S_ISREG test.
        if (entry->d_type == DT_DIR || name == "." || name == ".." ||
            (!withProgressFiles && IsProgressFileName(name))) {
            continue;
        }
        if (MatchesMask(mask, name)) {
            names.emplace_back(name);
        }
    }
    ::closedir(listing);
    return names;
}

// The descriptor follows the file through the rename, so on Claimed the caller reads the very file
// that was checked here. With any other result claimed is closed, but its name and offset are not
// reset.
ClaimStatus MonitoredDirectory::Claim(const std::string& name, const platform::LocalDateTime& now,
                                      bool createEmpty, ClaimedFile& claimed) const {
    claimed.Close();
    // O_NONBLOCK: a FIFO does not wait for a writer, and a file under another thread's lease
    // fails at once instead of waiting for the lease to break.
    const int fd =
        ::openat(m_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return ClaimStatus::Skipped;
    }
    claimed.m_fd = fd;
    struct stat st {};
    // Asks about the open descriptor and not the name, so a file swapped in meanwhile cannot pass
    // for the one checked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        claimed.Close();
        return ClaimStatus::Skipped;
    }
    if (st.st_size == 0) {
        claimed.Close();
        return ClaimStatus::Empty;
    }
    const Lease lease = TakeWriteLease(fd);
    if (lease == Lease::Held) {
        claimed.Close();
        return ClaimStatus::Skipped;
    }
    const std::string processing = ProcessingName(now);
    // An "SL_" name means that an earlier run claimed the file and did not finish it; its progress
    // tells where to go on. Other files start at 0.
    const bool leftover = IsProcessingName(name);
    const std::uint64_t offset = leftover ? ReadProgress(name) : 0;
    // The progress goes to the new name before the file does: a crash in between leaves the old
    // pair whole and an orphan that RemoveOrphanProgress clears.
    bool moved = offset == 0 || WriteProgress(processing, offset);
    // Two files claimed within one second must not overwrite each other's processing file.
    moved = moved && platform::RenameNoReplace(m_fd, name, processing) == 0;
    // Given back only after the rename, so that another process opening the file in between is
    // held up, or fails if it does not wait.
    if (lease == Lease::Granted) {
        ReleaseLease(fd);
    }
    if (!moved) {
        if (offset > 0) {
            RemoveProgress(processing);
        }
        claimed.Close();
        return ClaimStatus::Skipped;
    }
    // A leftover had a name of this program's own, so no writer expects an empty file there; only
    // its old progress file has to go.
    if (leftover) {
        RemoveProgress(name);
    } else if (createEmpty) {
        CreateEmptyFile(name, st.st_mode & 07777, st.st_uid, st.st_gid);
    }
    claimed.m_name = processing;
    claimed.m_offset = offset;
    return ClaimStatus::Claimed;
}

void MonitoredDirectory::CreateEmptyFile(const std::string& name, unsigned mode, unsigned uid,
                                         unsigned gid) const {
    // O_EXCL: a file the writing program made meanwhile may already hold new lines.
    const int fd =
        ::openat(m_fd, name.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    // A failure is not reported, since the claim itself has already succeeded.
    if (fd < 0) {
        return;
    }
    // The writing program must be able to go on writing to it: its owner and mode, where this
    // process may give them (the mode is set after the owner, which would clear set-id bits).
    [[maybe_unused]] const int owned = ::fchown(fd, uid, gid);
    ::fchmod(fd, mode);
    ::close(fd);
}

// Reads the leading digits, so "1250" and a newline give 1250. A file that is missing, unreadable
// or without a leading digit gives 0, and reading starts from the beginning.
std::uint64_t MonitoredDirectory::ReadProgress(std::string_view name) const {
    const std::string file = std::string(name) + kProgressSuffix;
    const int fd = ::openat(m_fd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[32];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    std::uint64_t offset = 0;
    bool digits = false;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        offset = offset * 10 + static_cast<std::uint64_t>(text[i] - '0');
        digits = true;
    }
    return digits ? offset : 0;
}

// Writes a temporary file and renames it over the old one, so a reader finds either the old offset
// or the new one, never a partial number.
bool MonitoredDirectory::WriteProgress(std::string_view name, std::uint64_t offset) const {
    const std::string file = std::string(name) + kProgressSuffix;
    const std::string fresh = file + kNewSuffix;
    const int fd =
        ::openat(m_fd, fresh.c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const std::string text = std::to_string(offset) + "\n";
    // The content must reach the disk before the rename, or a crash could leave the final name on
    // an empty file.
    const bool written = platform::WriteAll(fd, text).Ok() && ::fsync(fd) == 0;
    // On Linux the descriptor is released even when close reports EINTR, so that counts as closed.
    const bool closed = ::close(fd) == 0 || errno == EINTR;
    if (!written || !closed || ::renameat(m_fd, fresh.c_str(), m_fd, file.c_str()) != 0) {
        // unlinkat may change errno, so the earlier value is put back for the caller.
        const int error = errno;
        ::unlinkat(m_fd, fresh.c_str(), 0);
        errno = error;
        return false;
    }
    ::fsync(m_fd);  // the rename itself survives a crash
    return true;
}

void MonitoredDirectory::RemoveProgress(std::string_view name) const {
    const std::string file = std::string(name) + kProgressSuffix;
    ::unlinkat(m_fd, file.c_str(), 0);
}

void MonitoredDirectory::RemoveOrphanProgress() const {
    const std::string suffix = kProgressSuffix;
    const std::time_t now = std::time(nullptr);
    for (const std::string& name : ListNames("SL_*", true)) {
        if (!EndsWith(name, suffix) && !EndsWith(name, suffix + kNewSuffix)) {
            continue;
        }
        // Cutting at the last suffix finds the owner for both forms, with and without ".new".
        const std::string owner = name.substr(0, name.rfind(suffix));
        struct stat st {};
        // Claim writes the progress before the file has its new name, so a young file without an
        // owner may belong to a claim under way. Only after 60 seconds does it count as an orphan.
        if (Exists(owner) || ::fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            now - st.st_mtime < 60) {
            continue;
        }
        ::unlinkat(m_fd, name.c_str(), 0);
    }
}

bool MonitoredDirectory::Remove(std::string_view name) const {
    const std::string file(name);
    // A file that is already gone counts as removed, so repeating the call does no harm.
    return ::unlinkat(m_fd, file.c_str(), 0) == 0 || errno == ENOENT;
}

bool MonitoredDirectory::Exists(std::string_view name) const {
    const std::string file(name);
    struct stat st {};
    // A symbolic link counts by itself, even when its target is missing.
    return ::fstatat(m_fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace corvane::monitoring
