// Rows that could not reach their database because the connection was away wait in a spool
// file in DataDir, one per destination (database type, data source, user), in arrival order.
// The file survives a program stop. Layout: a header ("CRVSPL2\n", the read offset and the
// number of rows dropped beyond the limit, each as eight little-endian bytes, then the
// destination), then one record per row (a four-byte length and the row's values, each a
// four-byte length and its bytes). Files of the first layout ("CRVSPL1\n", no drop count) are
// still read; their drop count lives in memory only. Rows before the read offset have been
// stored; the offset moves on (and is synced) after each committed chunk.
//
// Damage never blocks a destination: a record whose lengths do not add up is skipped at the
// read offset (and counted), the next record being the first from which sound records follow;
// an incomplete record at the end (a crash while appending) is cut off; a file whose header
// cannot be right (no spool of this destination, a read offset outside the rows or inside one)
// is renamed to its name + ".damaged-<time>", kept for inspection, and a new spool starts. An
// empty file (a crash right after creating it) is taken as a new spool.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

namespace corvane::database {

struct SpoolKey {
    int DBType = 0;
    std::string DataSource;
    std::string User;

    bool operator==(const SpoolKey&) const = default;
    // "DBSPOOL-" + 16 hex digits of the destination's hash + ".DAT"
    std::string FileName() const;
};

using SpoolRow = std::vector<std::string>;
// Receives what happened to a spool file without failing the operation at hand: a damaged row
// skipped, a damaged file set aside, an incomplete row cut off.
using SpoolReport = std::function<void(std::string_view text)>;

class Spool {
  public:
    // Opens (or creates on first append) the spool of key in dataDir. limitBytes bounds the
    // file; rows beyond it are dropped and counted. The clock dates set-aside files.
    Spool(std::string dataDir, SpoolKey key, std::uint64_t limitBytes, const platform::Clock& clock,
          SpoolReport report);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Opens an existing file (after a restart); false when there is none, when it was set
    // aside as damaged (reported), or when it cannot be used (error set).
    bool OpenExisting(std::string& error);

    const SpoolKey& Key() const { return m_key; }
    std::string Path() const;
    // Rows waiting (a damaged stretch counts as one).
    std::uint64_t Depth() const { return m_depth; }
    // Rows dropped beyond the limit; kept in the file, so that a restart does not lose the count.
    std::uint64_t Dropped() const { return m_dropped; }
    // Once the count is reported and the spool empty (its file gone).
    void ResetDropped() { m_dropped = 0; }
    // Damaged rows skipped or cut off since the last reset.
    std::uint64_t Damaged() const { return m_damaged; }
    void ResetDamaged() { m_damaged = 0; }

    // Appends rows in order and syncs the file once. Returns the number appended; the rest
    // were dropped (limit reached) or, on a write error (error set), not written.
    std::size_t Append(const std::vector<SpoolRow>& rows, std::string& error);
    // Puts rows before every waiting row (rows that were on their way to the database when newer
    // ones were spooled): the file is written anew beside the old one and renamed over it. The
    // limit does not apply, so that rows once taken are never dropped. Peeked rows must be
    // consumed first. Returns the number written: all, or none with error set.
    std::size_t Prepend(const std::vector<SpoolRow>& rows, std::string& error);
    // Reads up to max rows from the read offset without consuming them. A damaged record at
    // the read offset is skipped for good (reported and counted); one further on ends the rows
    // given, to be skipped by the next call.
    bool Peek(std::size_t max, std::vector<SpoolRow>& rows, std::string& error);
    // Consumes the first count rows that Peek gave; when none are left the file is removed.
    bool Consume(std::size_t count, std::string& error);

    // Scans dataDir for spool files and gives their keys (for rows left by an earlier run).
    static std::vector<SpoolKey> FindExisting(const std::string& dataDir);

  private:
    bool EnsureOpen(std::string& error);
    bool StartFresh(int fd, std::string& error);
    bool SetAside(int fd, const std::string& why, std::string& error);
    bool WriteOffset(std::string& error);
    bool MoveReadOffset(std::uint64_t offset, std::uint64_t rows, std::string& error);
    void ReleaseWriteBuffer();

    // Appends go to the file in pieces of about this size.
    static constexpr std::size_t kWritePiece = 1 << 20;

    std::string m_dataDir;
    SpoolKey m_key;
    std::uint64_t m_limit;
    const platform::Clock& m_clock;
    SpoolReport m_report;
    int m_fd = -1;
    int m_version = 2;  // of the open file's layout
    std::uint64_t m_headerSize = 0;
    std::uint64_t m_readOffset = 0;
    std::uint64_t m_endOffset = 0;
    std::uint64_t m_depth = 0;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_damaged = 0;
    std::vector<std::uint64_t> m_peekEnds;  // end offset of each peeked row
    std::string m_writeBuffer;              // Append's, kept between calls
};

}  // namespace corvane::database
