// A thin layer over the unixODBC driver manager: one environment for the process, connections,
// prepared statements with text parameters, transactions, queries that fetch every row, and the
// catalog functions. Every failure comes back as the driver's diagnostic; nothing throws.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::database {

// The driver's diagnostic records of one failed call.
struct OdbcError {
    std::string State;  // SQLSTATE of the first record, e.g. "08001"; "HY000" when none came
    std::string Text;   // "SQLSTATE text" of every record, joined by "; "

    // The SQLSTATE class ("08" connection, "22" data, "23" constraint, "42" syntax or rights).
    std::string_view Class() const { return std::string_view(State).substr(0, 2); }
    // The connection is gone (class 08, or the driver's "communication link failure").
    bool IsConnectionLost() const;
};

// The destination's identity, in the form of a connection string: a bare data source name
// becomes "DSN=name;", anything holding '=' is taken as a connection string as it stands; UID
// and PWD are added braced, only when set, so that two destinations never share a text. Only a
// connection without credentials is opened with it; OdbcConnection::Connect opens the others.
std::string ConnectionString(std::string_view dataSource, std::string_view user,
                             std::string_view password);
// The connection string with every PWD/PASSWORD value replaced by "***", for diagnostics.
std::string MaskPasswords(std::string_view connectionString);

// One parameter value: text bound as UTF-8 bytes with an explicit length (a NUL survives where
// the column can hold it), or SQL NULL.
struct Param {
    std::string_view Value;
    bool Null = false;
};

using Row = std::vector<std::optional<std::string>>;  // nullopt is SQL NULL

struct QueryResult {
    std::vector<std::string> Columns;
    std::vector<Row> Rows;
};

class OdbcConnection;

// A statement prepared once and run many times on its connection.
class PreparedStatement {
  public:
    ~PreparedStatement();
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;

    const std::string& Sql() const { return m_sql; }
    int ParameterCount() const { return m_parameterCount; }
    // Copies the values into the statement's own buffers and runs it; rows it returns are
    // discarded. With a driver that reads bound buffers at every run (psqlODBC, MariaDB's and
    // MySQL's), a parameter is bound again only when its value outgrows its buffer: a
    // multi-row insert has hundreds of parameters, and binding them all for every run cost
    // the writer more than the values themselves. Other drivers get every parameter bound for
    // every run (SQLite's keeps the values of the first run otherwise).
    std::optional<OdbcError> Execute(const std::vector<Param>& values);
    // Runs the statement once per row in one call (an array of parameter sets), which saves the
    // drivers a round trip per row. Any failed row fails the call; inside a transaction the
    // caller rolls back and can try the rows one by one.
    std::optional<OdbcError> ExecuteMany(const std::vector<std::vector<Param>>& rows);

  private:
    friend class OdbcConnection;
    PreparedStatement(void* statement, std::string sql, int parameterCount, bool bindOnce);

    void* m_statement;  // SQLHSTMT
    std::string m_sql;
    int m_parameterCount;
    bool m_bindOnce;
    std::vector<long> m_lengths;  // SQLLEN per parameter, alive while the statement runs
    struct Buffer {
        std::unique_ptr<char[]> Data;
        std::size_t Capacity = 0;  // 0 until the parameter is bound
    };
    std::vector<Buffer> m_buffers;  // per parameter: the memory bound to it
    // Buffers of ExecuteMany, kept between calls.
    std::vector<std::vector<char>> m_columns;
    std::vector<std::vector<long>> m_columnLengths;
    std::vector<unsigned short> m_status;
};

class OdbcConnection {
  public:
    OdbcConnection() = default;
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    // Connects without prompting; an open connection is closed first.
    std::optional<OdbcError> Open(const std::string& connectionString);
    // Connects to a data source with a user and password (each used only when set). A bare data
    // source name goes through SQLConnect, which hands user and password to the driver apart
    // from any attribute text; a connection string (holding '=') gets them appended as UID and
    // PWD, and a value a driver could split there (';', '{', '}', NUL) is refused.
    // attributes ("Key=value;" pairs) go to the driver beside the data source where that takes
    // no credential into connection text: with a connection string, or a data source name
    // without user and password. A connection string that names a key itself keeps its value.
    std::optional<OdbcError> Connect(std::string_view dataSource, std::string_view user,
                                     std::string_view password, std::string_view attributes = {});
    // Disconnects and frees the handle; the connection is closed afterwards in every case.
    std::optional<OdbcError> Close();
    bool IsOpen() const { return m_connection != nullptr; }
    // Whether the driver says the connection is dead (false when it cannot tell).
    bool IsDead() const;

    std::optional<OdbcError> ExecuteDirect(std::string_view sql);
    std::optional<OdbcError> Query(std::string_view sql, QueryResult& result);
    // Prepares sql; the statement stays valid while this connection stays open.
    std::unique_ptr<PreparedStatement> Prepare(std::string_view sql,
                                               std::optional<OdbcError>& error);

    std::optional<OdbcError> SetAutoCommit(bool on);
    std::optional<OdbcError> Commit();
    std::optional<OdbcError> Rollback();

    // The server product the driver reports ("PostgreSQL", "MySQL", "MariaDB", ...), without a
    // round trip; empty when it cannot tell.
    std::string DbmsName() const;
    // The database the connection is in (empty when the driver has no catalogs).
    std::string CurrentCatalog() const;
    // Names of the tables and views of the current catalog, without the database's own.
    std::optional<OdbcError> Tables(std::vector<std::string>& names);
    std::optional<OdbcError> Columns(std::string_view table, std::vector<std::string>& names);

  private:
    // Allocates the handle, sets the login timeout and calls connect(handle).
    template <class Connector>
    std::optional<OdbcError> OpenWith(Connector connect);
    // Runs sql; with a result, fetches every row into it.
    std::optional<OdbcError> RunDirect(std::string_view sql, QueryResult* result);
    std::optional<OdbcError> EndTransaction(short completion);

    void* m_connection = nullptr;  // SQLHDBC, connected
    // Whether the driver reads bound parameters at every run; asked at the first Prepare.
    std::optional<bool> m_bindOnce;
};

// The data source names the driver manager knows (user and system), sorted, each once.
std::optional<OdbcError> DataSourceNames(std::vector<std::string>& names);

}  // namespace corvane::database
