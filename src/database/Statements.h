// The statement files: one per database type in DataDir, nine SQL lines each, with fixed roles
// (1 a received message, 2-6 the pieces of a parsed log line's insert, 7-9 the TEST records).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::database {

inline constexpr int kDatabaseTypes = 5;
inline constexpr int kStatementLines = 9;
// Nine lines of SQL: a file beyond this is not a statement file.
inline constexpr std::size_t kMaxStatementFileBytes = 1024 * 1024;

// "MSACCESS.DB", "SQLSERVER.DB", "MYSQL.DB", "SQLITE.DB", "POSTGRESQL.DB"; empty above 4.
std::string_view StatementFileName(int type);

class StatementTable {
  public:
    // Reads each type's file from dataDir (with its trailing "/"): the first nine lines, as they
    // stand apart from the line break. A missing file leaves its row empty. A file that cannot
    // be read (not a regular file, larger than kMaxStatementFileBytes, a read error) leaves its
    // row empty too and is named in the returned texts, one per such file.
    std::vector<std::string> LoadStatements(const std::string& dataDir);
    // The text of line 1 to 9 of the type's file; empty when the file, the line or the type is
    // missing.
    const std::string& Statement(int type, int line) const;

  private:
    std::array<std::array<std::string, kStatementLines>, kDatabaseTypes> m_statements;
};

}  // namespace corvane::database
