#include "database/RowWriter.h"

#include <algorithm>

#include "database/SqlTemplate.h"

namespace corvane::database {

namespace {

// Rows per multi-row insert, and parameters per insert: well inside every driver's limit.
// Larger statements store faster, but each is a longer turn of the database's own session,
// which runs at normal priority beside the receiver: under a flood, short turns leave the
// processor to the datagrams between them.
constexpr std::size_t kRowsPerInsert = 100;
constexpr std::size_t kParamsPerInsert = 700;

// Statements whose text depends on the row (a value inside a longer literal) would pile up:
// keep a few.
constexpr std::size_t kMostStatements = 16;

// The rows of the multi-row insert that is prepared for a chunk of count rows: the largest of
// a few fixed sizes (perInsert and the powers of two below it) that count fills. A batch then
// uses at most nine statements however its size varies, and they stay prepared.
std::size_t ChunkRows(std::size_t count, std::size_t perInsert) {
    if (count >= perInsert) {
        return perInsert;
    }
    std::size_t size = 1;
    while (size * 2 <= count) {
        size *= 2;
    }
    return size;
}

bool IsLost(const OdbcError& error, const OdbcConnection& connection) {
    return error.IsConnectionLost() || connection.IsDead();
}

// The whole batch in one transaction; the error that spoilt it, if any.
std::optional<OdbcError> InsertAll(OdbcConnection& connection, PreparedStatements& prepared,
                                   std::span<const InsertRow> rows, const InsertOptions& options) {
    std::optional<OdbcError> error;
    bool oneText = true;
    for (std::size_t r = 1; oneText && r < rows.size(); ++r) {
        oneText = rows[r].Sql == rows[0].Sql;
    }
    if (!oneText) {
        for (const InsertRow& row : rows) {
            PreparedStatement* statement = prepared.Get(connection, std::string(row.Sql), error);
            if (statement == nullptr) {
                return error;
            }
            if ((error = statement->Execute(row.Params))) {
                return error;
            }
        }
        return std::nullopt;
    }
    const std::string sql(rows[0].Sql);
    const std::size_t params = std::max<std::size_t>(rows[0].Params.size(), 1);
    const std::size_t perInsert =
        std::clamp<std::size_t>(kParamsPerInsert / params, 1, kRowsPerInsert);
    // One round trip per chunk rather than per row, which the server databases need to keep up
    // with a flood.
    if (options.MultiRow && !MultiRowInsert(sql, 2).empty()) {
        std::vector<Param> values;
        for (std::size_t first = 0, count = 0; first < rows.size(); first += count) {
            count = ChunkRows(rows.size() - first, perInsert);
            PreparedStatement* chunk = prepared.Get(connection, MultiRowInsert(sql, count), error);
            if (chunk == nullptr) {
                return error;
            }
            values.clear();
            for (std::size_t r = first; r < first + count; ++r) {
                values.insert(values.end(), rows[r].Params.begin(), rows[r].Params.end());
            }
            if ((error = chunk->Execute(values))) {
                return error;
            }
        }
        return std::nullopt;
    }
    // Otherwise one array of parameter sets.
    PreparedStatement* statement = prepared.Get(connection, sql, error);
    if (statement == nullptr) {
        return error;
    }
    std::vector<std::vector<Param>> sets;
    sets.reserve(rows.size());
    for (const InsertRow& row : rows) {
        sets.push_back(row.Params);
    }
    return statement->ExecuteMany(sets);
}

}  // namespace

PreparedStatement* PreparedStatements::Get(OdbcConnection& connection, const std::string& sql,
                                           std::optional<OdbcError>& error) {
    auto found = m_statements.find(sql);
    if (found != m_statements.end()) {
        return found->second.get();
    }
    auto statement = connection.Prepare(sql, error);
    if (!statement) {
        return nullptr;
    }
    ++m_prepares;
    if (m_statements.size() >= kMostStatements) {
        m_statements.clear();
    }
    return m_statements.emplace(sql, std::move(statement)).first->second.get();
}

bool PrepareInserts(const StatementFormat& format, int databaseType, unsigned outsideValues,
                    std::span<const std::vector<std::string>> rows, BatchInserts& out) {
    out.Texts.clear();
    out.Escaped.clear();
    out.Rows.assign(rows.size(), {});
    CompiledStatement compiled;
    std::vector<std::string_view> kept;
    std::vector<TemplateValue> values;
    // Where every value became a parameter, the text does not depend on the values: it holds
    // for every row with as many values, compiled once rather than per row.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t sharedWidth = kNone;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        kept.clear();
        for (const std::string& value : rows[r]) {
            if (NeedsEscape(databaseType, value)) {
                kept.push_back(out.Escaped.emplace_back(EscapeForStorage(value, databaseType)));
            } else {
                kept.push_back(value);
            }
        }
        if (kept.size() != sharedWidth) {
            values.clear();
            for (std::size_t i = 0; i < kept.size(); ++i) {
                values.push_back({kept[i], i < 32 && (outsideValues >> i & 1U) != 0});
            }
            if (!CompileTemplate(format, values, compiled)) {
                return false;
            }
            sharedWidth =
                compiled.Params.size() == format.Conversions.size() ? kept.size() : kNone;
            if (out.Texts.empty() || out.Texts.back() != compiled.Sql) {
                out.Texts.push_back(compiled.Sql);
            }
        }
        InsertRow& row = out.Rows[r];
        row.Sql = out.Texts.back();
        row.Params.reserve(compiled.Params.size());
        for (int index : compiled.Params) {
            row.Params.push_back({kept[static_cast<std::size_t>(index)], false});
        }
    }
    return true;
}

bool TakesMultiRowInsert(int databaseType) {
    return databaseType >= 2 && databaseType <= 4;
}

InsertOutcome InsertBatch(
    OdbcConnection& connection, PreparedStatements& prepared, std::span<const InsertRow> rows,
    const InsertOptions& options,
    const std::function<void(std::size_t row, const OdbcError& error)>& onRejected,
    const std::function<bool()>& keepGoing) {
    InsertOutcome outcome;
    if (rows.empty()) {
        return outcome;
    }
    if (rows.size() > 1) {
        std::optional<OdbcError> error = connection.SetAutoCommit(false);
        if (!error) {
            error = InsertAll(connection, prepared, rows, options);
        }
        if (!error && keepGoing && !keepGoing()) {
            error = OdbcError{"08S01", "08S01 the batch was given up"};
        }
        if (!error) {
            error = connection.Commit();
        }
        if (error) {
            connection.Rollback();
        }
        connection.SetAutoCommit(true);
        if (!error) {
            outcome.Stored = rows.size();
            return outcome;
        }
        if (IsLost(*error, connection)) {
            outcome.ConnectionLost = true;
            outcome.LostError = error->Text;
            return outcome;
        }
        // Some row spoilt the transaction: each on its own now, so that only it is lost.
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (keepGoing && !keepGoing()) {
            outcome.ConnectionLost = true;
            outcome.LostError = "08S01 the batch was given up";
            return outcome;
        }
        std::optional<OdbcError> error;
        PreparedStatement* statement = prepared.Get(connection, std::string(rows[r].Sql), error);
        if (statement != nullptr) {
            error = statement->Execute(rows[r].Params);
        }
        if (!error) {
            ++outcome.Stored;
            continue;
        }
        if (IsLost(*error, connection)) {
            outcome.ConnectionLost = true;
            outcome.LostError = error->Text;
            return outcome;
        }
        ++outcome.Rejected;
        onRejected(r, *error);
        if (options.StopAtRejected) {
            return outcome;
        }
    }
    return outcome;
}

}  // namespace corvane::database
