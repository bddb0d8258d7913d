/*
 * Loads each database type's SQL lines from its own file into a fixed table and hands them out by
 * type and line number. Loading again overwrites the same strings, so a reference obtained earlier
 * shows the new text.
 */
#include "database/Statements.h"

#include <cerrno>

#include "core/Records.h"
#include "platform/FileIo.h"

namespace corvane::database {

// The type number indexes both name tables, so their sizes must agree.
static_assert(core::kDBTypeNames.size() == kDatabaseTypes);

namespace {
constexpr std::array<std::string_view, kDatabaseTypes> kFiles = {
    "MSACCESS.DB", "SQLSERVER.DB", "MYSQL.DB", "SQLITE.DB", "POSTGRESQL.DB"};
}  // namespace

std::string_view StatementFileName(int type) {
    return type >= 0 && type < kDatabaseTypes ? kFiles[static_cast<std::size_t>(type)]
                                              : std::string_view();
}

std::vector<std::string> StatementTable::LoadStatements(const std::string& dataDir) {
    std::vector<std::string> errors;
    for (int type = 0; type < kDatabaseTypes; ++type) {
        auto& row = m_statements[static_cast<std::size_t>(type)];
        // Cleared before reading, so a file that has vanished or fails to read leaves no statement
        // from an earlier load.
        row = {};
        const std::string path = dataDir + std::string(StatementFileName(type));
        std::string text;
        if (const int error = platform::ReadRegularFile(path, kMaxStatementFileBytes, text);
            error != 0) {
            if (error != ENOENT) {
                errors.push_back("The statement file was not read: " +
                                 platform::ReadFailureText(path, error, kMaxStatementFileBytes));
            }
            continue;
        }
        std::string_view rest = text;
        for (std::size_t i = 0; i < row.size() && !rest.empty(); ++i) {
            const std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            // A file written on Windows ends its lines with CR LF: the CR is the break's too.
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            row[i] = line;
        }
    }
    return errors;
}

const std::string& StatementTable::Statement(int type, int line) const {
    // Static, so that the returned reference outlives the call.
    static const std::string kNone;
    if (type < 0 || type >= kDatabaseTypes || line < 1 || line > kStatementLines) {
        return kNone;
    }
    return m_statements[static_cast<std::size_t>(type)][static_cast<std::size_t>(line - 1)];
}

}  // namespace corvane::database
