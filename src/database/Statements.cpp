#include "database/Statements.h"

#include <fstream>

#include "core/Records.h"

namespace corvane::database {

static_assert(core::kDBTypeNames.size() == kDatabaseTypes);

namespace {
constexpr std::array<std::string_view, kDatabaseTypes> kFiles = {
    "MSACCESS.DB", "SQLSERVER.DB", "MYSQL.DB", "SQLITE.DB", "POSTGRESQL.DB"};
}  // namespace

std::string_view DatabaseTypeCaption(int type) {
    return type >= 0 && type < kDatabaseTypes ? core::kDBTypeNames[static_cast<std::size_t>(type)]
                                              : std::string_view();
}

std::string_view StatementFileName(int type) {
    return type >= 0 && type < kDatabaseTypes ? kFiles[static_cast<std::size_t>(type)]
                                              : std::string_view();
}

void StatementTable::LoadStatements(const std::string& dataDir) {
    for (int type = 0; type < kDatabaseTypes; ++type) {
        auto& row = m_statements[static_cast<std::size_t>(type)];
        std::ifstream file(dataDir + std::string(StatementFileName(type)), std::ios::binary);
        if (!file.is_open()) {
            continue;
        }
        std::string line;
        for (std::size_t i = 0; i < row.size() && std::getline(file, line); ++i) {
            // A file written on Windows ends its lines with CR LF: the CR is the break's too.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            row[i] = line;
        }
        if (file.bad()) {
            return;
        }
    }
}

const std::string& StatementTable::Statement(int type, int line) const {
    static const std::string kNone;
    if (type < 0 || type >= kDatabaseTypes || line < 1 || line > kStatementLines) {
        return kNone;
    }
    return m_statements[static_cast<std::size_t>(type)][static_cast<std::size_t>(line - 1)];
}

}  // namespace corvane::database
