// Rows that could not reach their database because the connection was away wait in a spool
// file in DataDir, one per destination (database type, data source, user), in arrival order.
// The file survives a program stop. Layout: a header ("CRVSPL1\n", the read offset as eight
// little-endian bytes, then the destination), then one record per row (a four-byte length and
// the row's values, each a four-byte length and its bytes). Rows before the read offset have
// been stored; the offset moves on (and is synced) after each committed chunk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

class Spool {
  public:
    // Opens (or creates on first append) the spool of key in dataDir. limitBytes bounds the
    // file; rows beyond it are dropped and counted.
    Spool(std::string dataDir, SpoolKey key, std::uint64_t limitBytes);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Opens an existing file (after a restart); false when there is none or it is not a spool
    // of this key. error is set when the file exists but cannot be used.
    bool OpenExisting(std::string& error);

    const SpoolKey& Key() const { return m_key; }
    std::string Path() const;
    // Rows waiting.
    std::uint64_t Depth() const { return m_depth; }
    std::uint64_t Dropped() const { return m_dropped; }
    void ResetDropped() { m_dropped = 0; }

    // Appends rows in order and syncs the file once. Returns the number appended; the rest
    // were dropped (limit reached) or, on a write error (error set), not written.
    std::size_t Append(const std::vector<SpoolRow>& rows, std::string& error);
    // Reads up to max rows from the read offset without consuming them.
    bool Peek(std::size_t max, std::vector<SpoolRow>& rows, std::string& error);
    // Consumes the first count rows that Peek gave; when none are left the file is emptied.
    bool Consume(std::size_t count, std::string& error);

    // Scans dataDir for spool files and gives their keys (for rows left by an earlier run).
    static std::vector<SpoolKey> FindExisting(const std::string& dataDir);

  private:
    bool EnsureOpen(std::string& error);
    bool WriteOffset(std::string& error);
    bool ReadRecordAt(std::uint64_t offset, SpoolRow& row, std::uint64_t& next);

    std::string m_dataDir;
    SpoolKey m_key;
    std::uint64_t m_limit;
    int m_fd = -1;
    std::uint64_t m_headerSize = 0;
    std::uint64_t m_readOffset = 0;
    std::uint64_t m_endOffset = 0;
    std::uint64_t m_depth = 0;
    std::uint64_t m_dropped = 0;
    std::vector<std::uint64_t> m_peekEnds;  // end offset of each peeked row
};

}  // namespace corvane::database
