// Real database servers for the tests: a private unixODBC configuration (never the system's),
// a throwaway MariaDB server and a throwaway PostgreSQL server, each in a temporary directory on
// loopback, started once per test program and stopped at its end.
#pragma once

#include <string>

namespace corvane::test {

// Points unixODBC at a private directory: drivers by full path, data sources of the test's own.
// Must run before the process makes its first ODBC call; Instance() does it once.
class OdbcSandbox {
  public:
    static OdbcSandbox& Instance();
    ~OdbcSandbox();
    const std::string& Dir() const { return m_dir; }  // with a trailing "/"
    // Adds (or replaces) a data source in the sandbox's odbc.ini.
    void AddDataSource(const std::string& name, const std::string& body);
    void RemoveDataSource(const std::string& name);
    // A data source on the SQLite driver with its database at path.
    void AddSqlite(const std::string& name, const std::string& path);

  private:
    OdbcSandbox();
    std::string m_dir;
};

// A database server started for the test program. Start is lazy and happens once; the
// server is stopped when the program ends.
class DatabaseServer {
  public:
    virtual ~DatabaseServer() = default;
    // False (with the reason in Why) when the server cannot run on this machine.
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    // kill -9 of the server process, then (Restart) the same data directory and port again.
    virtual void Kill() = 0;
    virtual bool Restart() = 0;
    // Runs SQL through the server's own client as its administrator in the test database;
    // returns the output (tab-separated rows), or sets ok false.
    virtual std::string Sql(const std::string& sql, bool* ok = nullptr) = 0;
    // The odbc.ini body of a data source on this server (user corvane, database corvane).
    virtual std::string DataSourceBody() const = 0;
    // The server's own log file (empty when it keeps none of its own).
    virtual std::string LogPath() const { return {}; }
    const std::string& Why() const { return m_why; }
    int Port() const { return m_port; }

  protected:
    std::string m_why;
    std::string m_dir;
    int m_port = 0;
    int m_pid = 0;
};

DatabaseServer& MariaDb();
DatabaseServer& Postgres();

// Runs a shell command; returns its exit status and fills out with standard output.
int Shell(const std::string& command, std::string* out = nullptr);

}  // namespace corvane::test
