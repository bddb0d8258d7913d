/*
 * Wraps ODBC: opens connections, runs SQL, binds parameters and returns results as strings.
 * Connections hang off one environment shared by the process; OpenWith replaces the current
 * connection, and statements fail with NotOpen while there is none. Prepare hands its statement
 * handle to a PreparedStatement, which owns the parameter buffers that the driver reads at
 * execution. Failures come back as an OdbcError from Diagnose, which has to run before the next
 * call on the same handle, since that call replaces the diagnostics. Query, Tables and Columns
 * collect their rows through FetchAll.
 */
#include "database/Odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/Text.h"

namespace corvane::database {

// The length vectors are handed to the driver as SQLLEN arrays, so the types must match exactly.
// On 64-bit Windows, where long has 32 bits and SQLLEN 64, this stops the build.
static_assert(std::is_same_v<SQLLEN, long>, "parameter lengths are kept as long");

namespace {

SQLHENV Environment() {
    // One environment for the process, made on first use (thread-safe) and kept to the end.
    static const SQLHENV environment = [] {
        SQLHENV handle = SQL_NULL_HENV;
        // The initialiser runs once, so a failure is kept too: later callers get the same null
        // handle and have to test for it.
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle))) {
            return SQLHENV(SQL_NULL_HENV);
        }
        // The version must be set before the first connection handle is allocated, or the driver
        // manager refuses that allocation.
        SQLSetEnvAttr(handle, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return handle;
    }();
    return environment;
}

// Joins up to eight diagnostic records of a handle into one text, such as "08001 no route; 01000
// retry", and takes State from the first. The fallback is used only when there is no record, so
// the result always has a state and a text.
OdbcError Diagnose(SQLSMALLINT type, SQLHANDLE handle, std::string_view fallback = {}) {
    OdbcError error;
    if (handle != SQL_NULL_HANDLE) {
        for (SQLSMALLINT record = 1; record <= 8; ++record) {
            SQLCHAR state[6] = {};
            SQLINTEGER native = 0;
            SQLCHAR text[1024] = {};
            SQLSMALLINT length = 0;
            const SQLRETURN rc =
                SQLGetDiagRec(type, handle, record, state, &native, text, sizeof text, &length);
            if (!SQL_SUCCEEDED(rc)) {
                break;
            }
            // The driver reports the full message length even when it had to cut the text, so the
            // length is limited to what the buffer holds: 3000 becomes 1023, the last byte being
            // the NUL.
            std::string message(
                reinterpret_cast<const char*>(text),
                std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
                                      sizeof text - 1));
            // psqlODBC appends this to every server message; it says nothing.
            constexpr std::string_view kNoise = ";\nError while executing the query";
            if (message.ends_with(kNoise)) {
                message.resize(message.size() - kNoise.size());
            }
            while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
                message.pop_back();
            }
            if (error.State.empty()) {
                error.State.assign(reinterpret_cast<const char*>(state));
            }
            if (!error.Text.empty()) {
                error.Text += "; ";
            }
            error.Text += reinterpret_cast<const char*>(state);
            error.Text += ' ';
            error.Text += message;
        }
    }
    if (error.State.empty()) {
        error.State = "HY000";
        error.Text = "HY000 ";
        error.Text +=
            fallback.empty() ? std::string_view("the driver gave no diagnostic") : fallback;
    }
    return error;
}

// The text need not end in a NUL, so each caller passes its length along with the pointer.
SQLCHAR* Sql(std::string_view text) {
    // The driver manager takes SQLCHAR* without const but does not write through it.
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data()));
}

// A statement handle freed on scope exit.
class StatementHandle {
  public:
    explicit StatementHandle(SQLHDBC connection) {
        // A failed allocation leaves the null handle, which callers test through Get. The reason
        // is then on the connection handle, not on a statement.
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, &m_handle))) {
            m_handle = SQL_NULL_HSTMT;
        }
    }
    ~StatementHandle() {
        if (m_handle != SQL_NULL_HSTMT) {
            SQLFreeHandle(SQL_HANDLE_STMT, m_handle);
        }
    }
    StatementHandle(const StatementHandle&) = delete;
    StatementHandle& operator=(const StatementHandle&) = delete;
    SQLHSTMT Get() const { return m_handle; }
    // Gives up ownership: the destructor then frees nothing and the caller has to free the handle.
    SQLHSTMT Release() { return std::exchange(m_handle, SQLHSTMT{}); }

  private:
    SQLHSTMT m_handle = SQL_NULL_HSTMT;
};

// Reads column `column` of the current row whole, however long: binary columns as their bytes,
// everything else as the driver's text (numbers, dates).
std::optional<std::string> ReadColumn(SQLHSTMT statement, SQLUSMALLINT column, bool binary) {
    std::string value;
    char buffer[4096];
    const SQLSMALLINT type = binary ? SQL_C_BINARY : SQL_C_CHAR;
    // A text chunk that did not fit ends in the driver's terminating NUL.
    const std::size_t room = binary ? sizeof buffer : sizeof buffer - 1;
    for (;;) {
        SQLLEN indicator = 0;
        // Each call returns the next piece, and the indicator says how much was left before it. A
        // binary value of 10000 bytes arrives as 4096, 4096 and 1808 bytes, with indicators 10000,
        // 5904 and 1808.
        const SQLRETURN rc = SQLGetData(statement, column, type, buffer, sizeof buffer, &indicator);
        if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc)) {
            break;
        }
        // NULL gives no value at all, while an empty value has indicator 0 and gives an empty
        // string.
        if (indicator == SQL_NULL_DATA) {
            return std::nullopt;
        }
        // SQL_SUCCESS_WITH_INFO can also carry an unrelated warning, so the indicator must confirm
        // that data is left. Otherwise a short value would be taken for a full chunk.
        const bool more = rc == SQL_SUCCESS_WITH_INFO &&
                          (indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(room));
        // A cut chunk fills the whole room. A last chunk of unknown total is measured up to its
        // NUL, and any other has the length in the indicator.
        const std::size_t got = more ? room
                                : indicator == SQL_NO_TOTAL
                                    ? std::strlen(buffer)
                                    : std::min(room, static_cast<std::size_t>(indicator));
        value.append(buffer, got);
        if (!more) {
            break;
        }
    }
    return value;
}

// Reads the whole result set into memory, replacing what result held. A statement without a result
// set has no columns and needs no fetch to be useful, so callers that expect no rows pass by this
// function. On a failed fetch the rows read so far remain in result.
std::optional<OdbcError> FetchAll(SQLHSTMT statement, QueryResult& result) {
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(statement, &columns))) {
        return Diagnose(SQL_HANDLE_STMT, statement);
    }
    result.Columns.clear();
    result.Rows.clear();
    std::vector<bool> binary;
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
        SQLCHAR name[256] = {};
        SQLSMALLINT length = 0;
        SQLSMALLINT type = 0;
        SQLDescribeCol(statement, static_cast<SQLUSMALLINT>(c), name, sizeof name, &length, &type,
                       nullptr, nullptr, nullptr);
        result.Columns.emplace_back(reinterpret_cast<const char*>(name));
        // Text comes as bytes too: the driver's text form would stop at a NUL.
        binary.push_back(type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY ||
                         type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR);
    }
    for (;;) {
        const SQLRETURN rc = SQLFetch(statement);
        if (rc == SQL_NO_DATA) {
            break;
        }
        if (!SQL_SUCCEEDED(rc)) {
            return Diagnose(SQL_HANDLE_STMT, statement);
        }
        Row row;
        row.reserve(static_cast<std::size_t>(columns));
        // Columns are read from left to right because a driver need not support SQLGetData in any
        // other order. ODBC counts them from 1, the vector from 0.
        for (SQLSMALLINT c = 1; c <= columns; ++c) {
            row.push_back(ReadColumn(statement, static_cast<SQLUSMALLINT>(c),
                                     binary[static_cast<std::size_t>(c - 1)]));
        }
        result.Rows.push_back(std::move(row));
    }
    return std::nullopt;
}

OdbcError NotOpen() {
    return OdbcError{"08003", "08003 the connection is not open"};
}

// The drivers known to read a bound parameter's buffer and length at every SQLExecute, as
// ODBC has it; any other is given its parameters anew for every run.
bool ReadsBoundBuffersEachRun(SQLHDBC connection) {
    SQLCHAR name[128] = {};
    SQLSMALLINT length = 0;
    // A driver that does not give its name is treated as unknown, which costs a new binding for
    // each run but relies on nothing.
    if (!SQL_SUCCEEDED(SQLGetInfo(connection, SQL_DRIVER_NAME, name, sizeof name, &length))) {
        return false;
    }
    // Lower case and a prefix test let variants of a file name match, as "PSQLODBCW.DLL" does with
    // "psqlodbc".
    const std::string driver = core::AsciiLower(reinterpret_cast<const char*>(name));
    return driver.starts_with("psqlodbc") || driver.starts_with("libmaodbc") ||
           driver.starts_with("libmyodbc");
}

// Skips any result sets a statement produced, so that the handle can run the next one.
void DiscardResults(SQLHSTMT statement) {
    // SQL_CLOSE drops only the cursor and its pending rows. The prepared statement and its
    // parameter bindings survive, which Execute relies on. It also resets the handle's
    // diagnostics, so Diagnose has to come first.
    SQLFreeStmt(statement, SQL_CLOSE);
}

// Encloses a value in braces so that a ';' in it does not end it. A closing brace is doubled:
// "a}b" becomes "{a}}b}".
std::string Braced(std::string_view value) {
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') {
            out += '}';
        }
    }
    out += '}';
    return out;
}

}  // namespace

bool OdbcError::IsConnectionLost() const {
    // 08S01 communication link failure; HYT00/HYT01 time-outs count as lost too, since the
    // row's fate is then unknown to the driver as well.
    return Class() == "08" || State == "HYT01";
}

// Takes dataSource as a full connection string if it holds a '=', otherwise as a data source name.
// The name "logs" with user "bob" and no password gives "DSN=logs;UID={bob};". An empty name gives
// "DSN=;", which Open refuses.
std::string ConnectionString(std::string_view dataSource, std::string_view user,
                             std::string_view password) {
    std::string out;
    if (dataSource.find('=') == std::string_view::npos) {
        out = "DSN=";
        out += dataSource;
        out += ';';
    } else {
        out = dataSource;
        if (!out.empty() && out.back() != ';') {
            out += ';';
        }
    }
    if (!user.empty()) {
        out += "UID=" + Braced(user) + ";";
    }
    if (!password.empty()) {
        out += "PWD=" + Braced(password) + ";";
    }
    return out;
}

// Copies the string piece by piece and replaces only password values: "DSN=logs;PWD={a;b};UID=bob"
// becomes "DSN=logs;PWD=***;UID=bob". Keys match in any case and with blanks around them.
std::string MaskPasswords(std::string_view connectionString) {
    std::string out;
    std::size_t pos = 0;
    while (pos < connectionString.size()) {
        std::size_t end = connectionString.find(';', pos);
        const std::size_t eq = connectionString.find('=', pos);
        // The '=' must come before the next ';'. Otherwise it belongs to a later piece, and this
        // one has no key and is copied as it is.
        if (eq != std::string_view::npos && (end == std::string_view::npos || eq < end)) {
            std::string key =
                core::AsciiUpper(core::TrimBlanks(connectionString.substr(pos, eq - pos)));
            std::size_t valueEnd = end;
            // A braced value may hold ';'.
            std::size_t v = eq + 1;
            while (v < connectionString.size() && connectionString[v] == ' ') {
                ++v;
            }
            // Without this step the ';' inside "{a;b}" would end the value early, and "b}" would
            // be copied in the clear as the next piece.
            if (v < connectionString.size() && connectionString[v] == '{') {
                std::size_t close = v + 1;
                while (close < connectionString.size()) {
                    if (connectionString[close] == '}') {
                        if (close + 1 < connectionString.size() &&
                            connectionString[close + 1] == '}') {
                            // A doubled '}' is a brace within the value, so both characters are
                            // passed over.
                            close += 2;
                            continue;
                        }
                        break;
                    }
                    ++close;
                }
                // Looks for the separator only from the closing brace on. If the brace is never
                // closed, nothing is found and the value runs to the end of the string.
                valueEnd = connectionString.find(';', std::min(close, connectionString.size()));
            }
            end = valueEnd;
            if (key == "PWD" || key == "PASSWORD") {
                out.append(connectionString.substr(pos, eq + 1 - pos));
                out += "***";
            } else {
                out.append(connectionString.substr(
                    pos, (end == std::string_view::npos ? connectionString.size() : end) - pos));
            }
        } else {
            out.append(connectionString.substr(
                pos, (end == std::string_view::npos ? connectionString.size() : end) - pos));
        }
        if (end == std::string_view::npos) {
            break;
        }
        out += ';';
        pos = end + 1;
    }
    return out;
}

// Takes ownership of the statement handle. Both vectors get their full size here and must not be
// resized later, since the driver keeps the address of each length between runs.
PreparedStatement::PreparedStatement(void* statement, std::string sql, int parameterCount,
                                     bool bindOnce)
    : m_statement(statement),
      m_sql(std::move(sql)),
      m_parameterCount(parameterCount),
      m_bindOnce(bindOnce),
      m_lengths(static_cast<std::size_t>(parameterCount)),
      m_buffers(static_cast<std::size_t>(parameterCount)) {}

// Has to run before the connection is closed, because SQLDisconnect drops the statements of its
// connection and leaves this handle stale.
PreparedStatement::~PreparedStatement() {
    SQLFreeHandle(SQL_HANDLE_STMT, static_cast<SQLHSTMT>(m_statement));
}

// Copies each value into a buffer the driver already knows and then runs the statement, so most of
// the binding work is saved on repeated runs. Values beyond the parameter count are ignored.
std::optional<OdbcError> PreparedStatement::Execute(const std::vector<Param>& values) {
    auto* statement = static_cast<SQLHSTMT>(m_statement);
    for (int i = 0; i < m_parameterCount; ++i) {
        const std::size_t index = static_cast<std::size_t>(i);
        // A parameter without a value is sent as NULL: with three markers and two values, the
        // third is NULL.
        const Param param = index < values.size() ? values[index] : Param{{}, true};
        Buffer& buffer = m_buffers[index];
        const std::size_t size = param.Null ? 0 : param.Value.size();
        const bool grow = buffer.Capacity == 0 || size > buffer.Capacity;
        if (grow) {
            // Room to grow, so that a value a little longer than the last binds nothing anew.
            buffer.Capacity = std::max<std::size_t>(64, std::bit_ceil(size));
            // The old block is freed here, so the parameter has to be bound again before the next
            // SQLExecute. Capacities are powers of two from 64 up: 20 bytes get 64, and a later
            // value of 65 bytes gets 128.
            buffer.Data = std::make_unique<char[]>(buffer.Capacity);
        }
        // With m_bindOnce set, only a new block needs binding. Otherwise each run binds again, as
        // the driver may have kept the old value or length.
        if (grow || !m_bindOnce) {
            const SQLRETURN rc = SQLBindParameter(
                statement, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                SQL_VARCHAR, buffer.Capacity, 0, buffer.Data.get(),
                static_cast<SQLLEN>(buffer.Capacity), &m_lengths[index]);
            if (!SQL_SUCCEEDED(rc)) {
                // Capacity 0 makes the next Execute allocate and bind this parameter again rather
                // than rely on a binding that failed.
                buffer.Capacity = 0;
                return Diagnose(SQL_HANDLE_STMT, statement);
            }
        }
        if (size > 0) {
            std::memcpy(buffer.Data.get(), param.Value.data(), size);
        }
        // The driver goes by this length, not by a NUL, and none is written after the value. It
        // also hides the bytes a longer earlier value left in the buffer.
        m_lengths[index] = param.Null ? SQL_NULL_DATA : static_cast<SQLLEN>(size);
    }
    const SQLRETURN rc = SQLExecute(statement);
    // SQL_NO_DATA is no failure: it is what an UPDATE or DELETE that touched no row returns.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        OdbcError error = Diagnose(SQL_HANDLE_STMT, statement);
        DiscardResults(statement);
        return error;
    }
    DiscardResults(statement);
    return std::nullopt;
}

// Sends all rows in a single SQLExecute, with one array per parameter. An error does not tell
// which rows were stored, so a caller that needs all or none has to run this in a transaction and
// roll it back.
std::optional<OdbcError> PreparedStatement::ExecuteMany(
    const std::vector<std::vector<Param>>& rows) {
    // A single row gains nothing from arrays, and Execute can go on using its bound buffers.
    if (rows.size() == 1) {
        return Execute(rows.front());
    }
    auto* statement = static_cast<SQLHSTMT>(m_statement);
    const std::size_t count = rows.size();
    const std::size_t parameters = static_cast<std::size_t>(m_parameterCount);
    // The arrays below take the parameters' bindings: Execute binds its buffers again.
    for (Buffer& buffer : m_buffers) {
        buffer.Capacity = 0;
    }
    m_columns.resize(parameters);
    m_columnLengths.resize(parameters);
    // Zero is SQL_PARAM_SUCCESS, so an entry the driver never fills in does not count as an error.
    m_status.assign(count, 0);
    for (std::size_t p = 0; p < parameters; ++p) {
        // Starts at 1 so that a column of nothing but NULLs or empty strings still gets a real
        // buffer and a valid size.
        std::size_t width = 1;
        for (const auto& row : rows) {
            if (p < row.size()) {
                width = std::max(width, row[p].Value.size());
            }
        }
        std::vector<char>& column = m_columns[p];
        std::vector<long>& lengths = m_columnLengths[p];
        // Every row gets a slot as wide as the longest value: "ab", "c" and "defg" make slots of 4
        // bytes at offsets 0, 4 and 8, with lengths 2, 1 and 4. Bytes of an earlier batch may
        // remain in a slot, and the lengths keep the driver from reading them.
        column.resize(width * count);
        lengths.resize(count);
        for (std::size_t r = 0; r < count; ++r) {
            const Param param = p < rows[r].size() ? rows[r][p] : Param{{}, true};
            std::copy(param.Value.begin(), param.Value.end(),
                      column.begin() + static_cast<std::ptrdiff_t>(r * width));
            lengths[r] = param.Null ? SQL_NULL_DATA : static_cast<SQLLEN>(param.Value.size());
        }
        // The buffer length given here is also the step from one row's value to the next, so it
        // has to be the same width used for the offsets above.
        const SQLRETURN rc = SQLBindParameter(
            statement, static_cast<SQLUSMALLINT>(p + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
            width, 0, column.data(), static_cast<SQLLEN>(width), lengths.data());
        if (!SQL_SUCCEEDED(rc)) {
            // The batch attributes are not set yet, so returning here leaves nothing to undo for
            // Execute.
            return Diagnose(SQL_HANDLE_STMT, statement);
        }
    }
    SQLSetStmtAttr(statement, SQL_ATTR_PARAM_BIND_TYPE,
                   reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
    SQLSetStmtAttr(statement, SQL_ATTR_PARAM_STATUS_PTR, m_status.data(), 0);
    // The number of rows the driver reads from each array. It must not exceed count, the size of
    // the column, length and status arrays.
    SQLSetStmtAttr(statement, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(count), 0);
    const SQLRETURN rc = SQLExecute(statement);
    std::optional<OdbcError> error;
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        error = Diagnose(SQL_HANDLE_STMT, statement);
    } else {
        // A driver may report success for the call although single rows failed, so each row's
        // status is looked at too.
        for (unsigned short status : m_status) {
            if (status == SQL_PARAM_ERROR || status == SQL_PARAM_DIAG_UNAVAILABLE) {
                error = Diagnose(SQL_HANDLE_STMT, statement, "a row of the batch failed");
                break;
            }
        }
    }
    // Comes after Diagnose, whose records it would clear, and before the attributes are changed,
    // while no cursor is open any more.
    DiscardResults(statement);
    // Back to one parameter set for Execute.
    SQLSetStmtAttr(statement, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    // Detaches m_status, so that a later Execute does not write into an array that a new batch may
    // since have moved.
    SQLSetStmtAttr(statement, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    return error;
}

OdbcConnection::~OdbcConnection() {
    Close();
}

// Opens with a full connection string and replaces any connection already open, even when the
// attempt fails.
std::optional<OdbcError> OdbcConnection::Open(const std::string& connectionString) {
    // "DSN=;" would pick whatever the driver manager takes as its default.
    if (connectionString.starts_with("DSN=;")) {
        Close();
        return OdbcError{"IM002", "IM002 no data source name is given"};
    }
    return OpenWith([&](SQLHDBC connection) {
        SQLCHAR out[1024];
        SQLSMALLINT outLength = 0;
        // SQL_DRIVER_NOPROMPT makes an incomplete string fail instead of opening a dialog. The
        // completed string in out is required by the call but not used.
        return SQLDriverConnect(connection, nullptr, Sql(connectionString),
                                static_cast<SQLSMALLINT>(connectionString.size()), out, sizeof out,
                                &outLength, SQL_DRIVER_NOPROMPT);
    });
}

namespace {

// The pairs of attributes whose key text does not already hold, each ending in ';'.
std::string AttributesNotIn(std::string_view text, std::string_view attributes) {
    // Keys are compared in lower case, while a pair is copied as written. With the text
    // "Driver=x;sslmode=require;", the attributes "SSLmode=prefer;Timeout=5" give only
    // "Timeout=5;".
    const std::string lower = core::AsciiLower(text);
    std::string added;
    while (!attributes.empty()) {
        const std::size_t end = attributes.find(';');
        const std::string_view pair = attributes.substr(0, end);
        attributes =
            end == std::string_view::npos ? std::string_view() : attributes.substr(end + 1);
        const std::size_t equals = pair.find('=');
        // A piece without '=', such as the empty one between two separators, is left out.
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string key = core::AsciiLower(pair.substr(0, equals));
        // A key at the start of the text or after a ';'.
        const bool named =
            lower.starts_with(key + "=") || lower.find(";" + key + "=") != std::string::npos;
        if (!named) {
            added.append(pair).append(";");
        }
    }
    return added;
}

}  // namespace

// Chooses between three ways. A dataSource with '=' is a connection string, to which the
// attributes it lacks and the credentials are added. A plain name without credentials becomes
// "DSN=name;" with the attributes. A plain name with credentials goes to SQLConnect, which takes
// no attribute text, so attributes have no effect there.
std::optional<OdbcError> OdbcConnection::Connect(std::string_view dataSource, std::string_view user,
                                                 std::string_view password,
                                                 std::string_view attributes) {
    if (dataSource.find('=') != std::string_view::npos) {
        // Every driver splits a connection string its own way (some keep braces, some ignore
        // them), so a value that holds a separator cannot be passed safely at all.
        for (std::string_view value : {user, password}) {
            // The explicit length 4 is needed to search for the NUL as well, since a view made
            // from the bare literal would stop before it.
            if (value.find_first_of(std::string_view(";{}\0", 4)) != std::string_view::npos) {
                Close();
                return OdbcError{
                    "HY024",
                    "HY024 the user name or password holds ';', '{', '}' or a NUL byte, which a "
                    "connection string cannot carry safely; name a data source instead, or "
                    "put the credentials into the connection string itself"};
            }
        }
        std::string text(dataSource);
        if (!text.empty() && text.back() != ';') {
            text += ';';
        }
        // Runs after the separator was added, so the first new pair does not run into the last
        // value. What the caller's own string says takes precedence over attributes.
        text += AttributesNotIn(text, attributes);
        if (!user.empty()) {
            text.append("UID=").append(user).append(";");
        }
        if (!password.empty()) {
            text.append("PWD=").append(password).append(";");
        }
        return Open(text);
    }
    if (user.empty() && password.empty()) {
        std::string text = ConnectionString(dataSource, {}, {});
        if (!dataSource.empty()) {
            text += AttributesNotIn(text, attributes);
        }
        return Open(text);
    }
    if (dataSource.empty()) {
        Close();
        return OdbcError{"IM002", "IM002 no data source name is given"};
    }
    // The driver gets the user and password as they are, apart from the name, so no character
    // in them can be read as a further attribute. An empty one is left to the data source.
    const std::string name(dataSource);
    const std::string uid(user);
    const std::string pwd(password);
    // The copies above are captured by reference, which is enough because OpenWith calls the
    // lambda before it returns.
    return OpenWith([&](SQLHDBC connection) {
        return SQLConnect(connection, Sql(name), static_cast<SQLSMALLINT>(name.size()),
                          uid.empty() ? nullptr : Sql(uid), static_cast<SQLSMALLINT>(uid.size()),
                          pwd.empty() ? nullptr : Sql(pwd), static_cast<SQLSMALLINT>(pwd.size()));
    });
}

// The part common to both ways of connecting: connect gets a fresh handle and returns the ODBC
// result. The handle becomes m_connection only on success, so after a failure the object is simply
// closed.
template <class Connector>
std::optional<OdbcError> OdbcConnection::OpenWith(Connector connect) {
    Close();
    const SQLHENV environment = Environment();
    if (environment == SQL_NULL_HENV) {
        return OdbcError{"HY001", "HY001 the ODBC environment could not be created"};
    }
    SQLHDBC connection = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection))) {
        return Diagnose(SQL_HANDLE_ENV, environment, "no connection handle");
    }
    // A server that does not answer must not hold the receiver for minutes.
    SQLSetConnectAttr(connection, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
    const SQLRETURN rc = connect(connection);
    if (!SQL_SUCCEEDED(rc)) {
        // The error has to be read before the handle is freed, because its records go with it.
        OdbcError error = Diagnose(SQL_HANDLE_DBC, connection);
        SQLFreeHandle(SQL_HANDLE_DBC, connection);
        return error;
    }
    m_connection = connection;
    // The new connection may use another driver, so Prepare has to find out again how that one
    // treats bound buffers.
    m_bindOnce.reset();
    return std::nullopt;
}

// Can be called repeatedly: without a connection it does nothing and reports no error.
std::optional<OdbcError> OdbcConnection::Close() {
    if (m_connection == nullptr) {
        return std::nullopt;
    }
    auto* connection = static_cast<SQLHDBC>(m_connection);
    // Cleared first, so the object counts as closed whatever the driver answers below.
    m_connection = nullptr;
    std::optional<OdbcError> error;
    // An open transaction is rolled back, never left to the driver's choice.
    SQLEndTran(SQL_HANDLE_DBC, connection, SQL_ROLLBACK);
    // Comes after the rollback, since SQLDisconnect fails while a transaction is open.
    const SQLRETURN rc = SQLDisconnect(connection);
    if (!SQL_SUCCEEDED(rc)) {
        error = Diagnose(SQL_HANDLE_DBC, connection);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, connection);
    return error;
}

// A missing connection counts as dead. A driver that cannot answer counts as alive, so a lost
// connection then shows only through a failing statement.
bool OdbcConnection::IsDead() const {
    if (m_connection == nullptr) {
        return true;
    }
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (!SQL_SUCCEEDED(SQLGetConnectAttr(static_cast<SQLHDBC>(m_connection),
                                         SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))) {
        return false;
    }
    return dead == SQL_CD_TRUE;
}

std::optional<OdbcError> OdbcConnection::ExecuteDirect(std::string_view sql) {
    return RunDirect(sql, nullptr);
}

std::optional<OdbcError> OdbcConnection::Query(std::string_view sql, QueryResult& result) {
    return RunDirect(sql, &result);
}

// Runs one statement on a handle of its own, which is freed on return together with any rows that
// were not asked for. A null result means the caller wants no rows.
std::optional<OdbcError> OdbcConnection::RunDirect(std::string_view sql, QueryResult* result) {
    if (m_connection == nullptr) {
        return NotOpen();
    }
    StatementHandle statement(static_cast<SQLHDBC>(m_connection));
    if (statement.Get() == SQL_NULL_HSTMT) {
        return Diagnose(SQL_HANDLE_DBC, static_cast<SQLHDBC>(m_connection));
    }
    const SQLRETURN rc =
        SQLExecDirect(statement.Get(), Sql(sql), static_cast<SQLINTEGER>(sql.size()));
    // SQL_NO_DATA is accepted as in Execute: a statement that changed no row has still succeeded.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        return Diagnose(SQL_HANDLE_STMT, statement.Get());
    }
    return result != nullptr ? FetchAll(statement.Get(), *result) : std::nullopt;
}

// Returns null exactly when error is set. The statement returned belongs to the caller, but
// depends on this connection staying open.
std::unique_ptr<PreparedStatement> OdbcConnection::Prepare(std::string_view sql,
                                                           std::optional<OdbcError>& error) {
    error.reset();
    if (m_connection == nullptr) {
        error = NotOpen();
        return nullptr;
    }
    StatementHandle statement(static_cast<SQLHDBC>(m_connection));
    if (statement.Get() == SQL_NULL_HSTMT) {
        error = Diagnose(SQL_HANDLE_DBC, static_cast<SQLHDBC>(m_connection));
        return nullptr;
    }
    if (!SQL_SUCCEEDED(
            SQLPrepare(statement.Get(), Sql(sql), static_cast<SQLINTEGER>(sql.size())))) {
        error = Diagnose(SQL_HANDLE_STMT, statement.Get());
        return nullptr;
    }
    // Counted here rather than asked of the driver: some drivers only know after a round trip.
    int count = 0;
    bool quoted = false;
    for (char c : sql) {
        // A doubled quote flips the flag twice and so stays within the literal: 'it''s ?' holds no
        // parameter, and in "a = ? AND b = '?'" only the first mark counts. The count sets how
        // many values Execute binds.
        if (c == '\'') {
            quoted = !quoted;
        } else if (c == '?' && !quoted) {
            ++count;
        }
    }
    // Asked once per connection and then kept, until OpenWith resets it.
    if (!m_bindOnce) {
        m_bindOnce = ReadsBoundBuffersEachRun(static_cast<SQLHDBC>(m_connection));
    }
    // Release passes the handle on, otherwise the local StatementHandle would free it at the end
    // of this function.
    return std::unique_ptr<PreparedStatement>(
        new PreparedStatement(statement.Release(), std::string(sql), count, *m_bindOnce));
}

// An empty name means that there is no connection or that the driver gave no answer. Callers
// cannot tell the two apart.
std::string OdbcConnection::DbmsName() const {
    if (m_connection == nullptr) {
        return {};
    }
    SQLCHAR name[128] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(static_cast<SQLHDBC>(m_connection), SQL_DBMS_NAME, name,
                                  sizeof name, &length))) {
        return {};
    }
    return std::string(
        reinterpret_cast<const char*>(name),
        std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
                              sizeof name - 1));
}

// Must be off for Commit and Rollback to group several statements. Turning it on again commits a
// transaction that is still open, so roll back first if its rows are not wanted.
std::optional<OdbcError> OdbcConnection::SetAutoCommit(bool on) {
    if (m_connection == nullptr) {
        return NotOpen();
    }
    const SQLRETURN rc = SQLSetConnectAttr(
        static_cast<SQLHDBC>(m_connection), SQL_ATTR_AUTOCOMMIT,
        reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
    if (!SQL_SUCCEEDED(rc)) {
        return Diagnose(SQL_HANDLE_DBC, static_cast<SQLHDBC>(m_connection));
    }
    return std::nullopt;
}

std::optional<OdbcError> OdbcConnection::Commit() {
    return EndTransaction(SQL_COMMIT);
}

std::optional<OdbcError> OdbcConnection::Rollback() {
    return EndTransaction(SQL_ROLLBACK);
}

// Ends the transaction of this connection only. The next statement starts a new one by itself when
// autocommit is off.
std::optional<OdbcError> OdbcConnection::EndTransaction(short completion) {
    if (m_connection == nullptr) {
        return NotOpen();
    }
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, static_cast<SQLHDBC>(m_connection),
                                  static_cast<SQLSMALLINT>(completion)))) {
        return Diagnose(SQL_HANDLE_DBC, static_cast<SQLHDBC>(m_connection));
    }
    return std::nullopt;
}

// Empty when there is no connection, no answer or no catalog. Tables and Columns then pass a null
// pointer, which leaves the catalog out of the search.
std::string OdbcConnection::CurrentCatalog() const {
    if (m_connection == nullptr) {
        return {};
    }
    SQLCHAR name[256] = {};
    SQLINTEGER length = 0;
    // One byte less than the buffer is offered, so the last zero byte remains and the name always
    // ends.
    if (!SQL_SUCCEEDED(SQLGetConnectAttr(static_cast<SQLHDBC>(m_connection),
                                         SQL_ATTR_CURRENT_CATALOG, name, sizeof name - 1,
                                         &length))) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(name));
}

// Lists tables and views by bare name. The names are cleared first, so they are empty after an
// error.
std::optional<OdbcError> OdbcConnection::Tables(std::vector<std::string>& names) {
    names.clear();
    if (m_connection == nullptr) {
        return NotOpen();
    }
    // The catalog keeps MariaDB from listing performance_schema's tables as well.
    const std::string catalog = CurrentCatalog();
    StatementHandle statement(static_cast<SQLHDBC>(m_connection));
    if (statement.Get() == SQL_NULL_HSTMT) {
        return Diagnose(SQL_HANDLE_DBC, static_cast<SQLHDBC>(m_connection));
    }
    static constexpr std::string_view kAll = "%";
    static constexpr std::string_view kTypes = "TABLE,VIEW";
    // The null schema does not restrict the search, so a name that exists in two schemas is listed
    // twice.
    const SQLRETURN rc = SQLTables(statement.Get(), catalog.empty() ? nullptr : Sql(catalog),
                                   static_cast<SQLSMALLINT>(catalog.size()), nullptr, 0, Sql(kAll),
                                   static_cast<SQLSMALLINT>(kAll.size()), Sql(kTypes),
                                   static_cast<SQLSMALLINT>(kTypes.size()));
    if (!SQL_SUCCEEDED(rc)) {
        return Diagnose(SQL_HANDLE_STMT, statement.Get());
    }
    QueryResult result;
    if (auto error = FetchAll(statement.Get(), result)) {
        return error;
    }
    for (const Row& row : result.Rows) {
        // TABLE_NAME is column 3, TABLE_TYPE column 4.
        if (row.size() < 4 || !row[2]) {
            continue;
        }
        const std::string type = row[3] ? core::AsciiUpper(*row[3]) : std::string();
        // The type is checked again because a driver may return more than the list asked for. A
        // row with a NULL type has an empty one here and is left out too.
        if (type != "TABLE" && type != "VIEW") {
            continue;
        }
        // SQLite reports its own bookkeeping table as an ordinary one.
        if (core::AsciiLower(*row[2]).starts_with("sqlite_")) {
            continue;
        }
        names.push_back(*row[2]);
    }
    return std::nullopt;
}

// Gives the column names of one table, in the order the driver reports them, and an empty list
// after an error or for an unknown table.
std::optional<OdbcError> OdbcConnection::Columns(std::string_view table,
                                                 std::vector<std::string>& names) {
    names.clear();
    if (m_connection == nullptr) {
        return NotOpen();
    }
    const std::string catalog = CurrentCatalog();
    StatementHandle statement(static_cast<SQLHDBC>(m_connection));
    if (statement.Get() == SQL_NULL_HSTMT) {
        return Diagnose(SQL_HANDLE_DBC, static_cast<SQLHDBC>(m_connection));
    }
    const SQLRETURN rc = SQLColumns(statement.Get(), catalog.empty() ? nullptr : Sql(catalog),
                                    static_cast<SQLSMALLINT>(catalog.size()), nullptr, 0,
                                    Sql(table), static_cast<SQLSMALLINT>(table.size()), nullptr, 0);
    if (!SQL_SUCCEEDED(rc)) {
        return Diagnose(SQL_HANDLE_STMT, statement.Get());
    }
    QueryResult result;
    if (auto error = FetchAll(statement.Get(), result)) {
        return error;
    }
    for (const Row& row : result.Rows) {
        if (row.size() >= 4 && row[3]) {  // COLUMN_NAME
            names.push_back(*row[3]);
        }
    }
    return std::nullopt;
}

// Needs no connection, only the environment, since the driver manager itself keeps the list of
// data sources.
std::optional<OdbcError> DataSourceNames(std::vector<std::string>& names) {
    names.clear();
    const SQLHENV environment = Environment();
    if (environment == SQL_NULL_HENV) {
        return OdbcError{"HY001", "HY001 the ODBC environment could not be created"};
    }
    SQLCHAR name[SQL_MAX_DSN_LENGTH + 1];
    SQLCHAR description[256];
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT descriptionLength = 0;
    // The first call starts the list and the later ones continue it. Any result other than
    // success, normally SQL_NO_DATA at the end, stops the loop.
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST;
         SQL_SUCCEEDED(SQLDataSources(environment, direction, name, sizeof name, &nameLength,
                                      description, sizeof description, &descriptionLength));
         direction = SQL_FETCH_NEXT) {
        names.emplace_back(reinterpret_cast<const char*>(name));
    }
    // A name can be defined both for the user and for the system. Sorting brings equal names
    // together, which std::unique needs, as it removes only neighbours.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return std::nullopt;
}

}  // namespace corvane::database
