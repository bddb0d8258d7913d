// A monitored directory during one pass: listing it by a file mask, claiming a file by moving it
// to a processing name, and the progress files that let a kept file go on where it stopped.
//
// A file is claimed only when it is a regular file (a symbolic link, FIFO or device is left alone
// and never followed) and no other process holds it open: a write lease (F_SETLEASE F_WRLCK),
// which the kernel grants only while no other descriptor of the file is open, is held across the
// move to the processing name. A file still held is left for a later pass. Where the kernel grants
// no lease at all (a file of another user without CAP_LEASE, a file system without leases), the
// file is claimed without that check.
//
// A progress file "SL_....LOG.progress" beside a kept processing file holds the offset of the
// first line not yet stored; it is written to a new file, synced and renamed into place, and goes
// away with its processing file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

namespace corvane::monitoring {

// A file mask of the monitors editor: "*" any run of characters, "?" one character, everything
// else itself, in exact case. A mask ending in ".*" also matches names without that extension,
// so "*.*" matches every name and "SL_*.*" every name beginning with "SL_".
bool MatchesMask(std::string_view mask, std::string_view name);

// Names beginning with "SL_" (exact case) belong to the monitor threads.
bool IsProcessingName(std::string_view name);
// Progress files and their new versions are never taken as log files.
bool IsProgressFileName(std::string_view name);
// "SL_" + yyyymmddhhmmss + ".LOG".
std::string ProcessingName(const platform::LocalDateTime& now);

// MonitorDir joined with "/" unless it ends with one; empty for an empty MonitorDir (which
// names no directory, rather than the root).
std::string MonitoredPath(std::string_view monitorDir);

// What a pass took: the open file under its processing name.
class ClaimedFile {
  public:
    ClaimedFile() = default;
    ~ClaimedFile();
    ClaimedFile(const ClaimedFile&) = delete;
    ClaimedFile& operator=(const ClaimedFile&) = delete;

    int Fd() const { return m_fd; }
    const std::string& Name() const { return m_name; }
    // Where reading starts: 0, or the progress of a kept file.
    std::uint64_t Offset() const { return m_offset; }
    void Close();

  private:
    friend class MonitoredDirectory;
    int m_fd = -1;
    std::string m_name;
    std::uint64_t m_offset = 0;
};

enum class ClaimStatus {
    Claimed,  // moved to its processing name and open for reading
    Empty,    // a regular file without content: not claimed
    Skipped,  // no regular file, gone, held open by another process, or not movable now
};

// Lease on an open file: Granted, Held (another descriptor is open), or Unavailable (the kernel
// grants no lease here, so nothing can be known).
enum class Lease { Granted, Held, Unavailable };
Lease TakeWriteLease(int fd);
void ReleaseLease(int fd);

class MonitoredDirectory {
  public:
    static constexpr const char* kProgressSuffix = ".progress";
    static constexpr const char* kLeftoverMask = "SL_*.*";

    // path: a MonitoredPath. Ok() is false when it cannot be opened as a directory.
    explicit MonitoredDirectory(std::string path);
    ~MonitoredDirectory();
    MonitoredDirectory(const MonitoredDirectory&) = delete;
    MonitoredDirectory& operator=(const MonitoredDirectory&) = delete;

    bool Ok() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }

    // Names matching the mask in listing order; directories and progress files left out.
    std::vector<std::string> List(std::string_view mask) const;

    // Claims `name`: regular, with content, held by nobody, then moved to a processing name
    // built from `now` (a leftover "SL_" file too, its progress going with it). With
    // createEmpty, a file not named "SL_" is followed by a new empty file of its name, owner and
    // mode, unless the writing program has made one already (it is never truncated).
    ClaimStatus Claim(const std::string& name, const platform::LocalDateTime& now, bool createEmpty,
                      ClaimedFile& claimed) const;

    // 0 when the file has no progress file (or an unreadable one).
    std::uint64_t ReadProgress(std::string_view name) const;
    // False with errno set when the progress could not be saved.
    bool WriteProgress(std::string_view name, std::uint64_t offset) const;
    void RemoveProgress(std::string_view name) const;
    // Removes progress files whose processing file is gone, once they are a minute old (a
    // younger one may belong to a claim in progress).
    void RemoveOrphanProgress() const;
    // Removes the file outright; false with errno set on failure (ENOENT counts as done).
    bool Remove(std::string_view name) const;
    bool Exists(std::string_view name) const;

  private:
    std::vector<std::string> ListNames(std::string_view mask, bool withProgressFiles) const;
    void CreateEmptyFile(const std::string& name, unsigned mode, unsigned uid, unsigned gid) const;

    std::string m_path;
    int m_fd = -1;
};

}  // namespace corvane::monitoring
