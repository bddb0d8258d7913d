/*
 * Builds the private ODBC configuration and runs the throwaway MariaDB and PostgreSQL servers that
 * tests connect to. Start creates a temporary directory, picks a port, launches the server and
 * creates the corvane user and database through an administrative client. DataSourceBody then
 * supplies the text that OdbcSandbox::AddDataSource stores in odbc.ini. Both servers share the
 * state of their base class: m_pid above zero means running, and a non-empty m_why keeps a stopped
 * server from being set up again. Restart relies on the directory and port of an earlier Start.
 */
#include "support/DatabaseServers.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "support/TestSupport.h"

namespace corvane::test {

namespace {

// Keep the trailing slash: driver file names are appended to this directly.
constexpr const char* kDrivers = "/usr/lib/x86_64-linux-gnu/odbc/";

// The port in the address stays zero, which makes the kernel choose a free one; getsockname reads
// back its choice. The socket is closed so that the server can bind the port itself.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// mkdtemp overwrites the trailing XXXXXX in place, hence the writable copy of the pattern. An
// empty result means that no directory was made.
std::string MakeTempDir(const char* pattern) {
    std::string path = pattern;
    if (mkdtemp(path.data()) == nullptr) {
        return {};
    }
    return path;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Reads the whole odbc.ini of the sandbox as sections.
std::map<std::string, std::string> Sections(const std::string& path) {
    std::map<std::string, std::string> sections;
    std::ifstream in(path);
    std::string line;
    std::string current;
    while (std::getline(in, line)) {
        // "[CrvSqliteDown]" yields the key "CrvSqliteDown"; the size check keeps a bare "[]" from
        // counting as a header.
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            // Creates the entry even if no body line follows, so an empty section survives being
            // rewritten.
            sections[current];
        } else if (!current.empty() && !line.empty()) {
            sections[current] += line + "\n";
        }
    }
    return sections;
}

// Sections come out sorted by name, because the map orders them, each followed by a blank line
// that Sections skips when reading.
void WriteSections(const std::string& path, const std::map<std::string, std::string>& sections) {
    std::ostringstream out;
    for (const auto& [name, body] : sections) {
        out << "[" << name << "]\n" << body << "\n";
    }
    WriteFile(path, out.str());
}

// Runs mariadbd as a direct child of the test process, so waitpid can tell when it has ended.
// Administration goes through the Unix socket in m_dir, while data sources connect over TCP.
class MariaDbServer final : public DatabaseServer {
  public:
    ~MariaDbServer() override { Stop(); }
    bool Start() override {
        if (m_pid > 0) {
            return true;
        }
        // A reason left by an earlier attempt is final, so later callers get the same answer
        // without repeating a slow installation.
        if (!m_why.empty()) {
            return false;
        }
        if (!Exists("/usr/sbin/mariadbd") || !Exists(std::string(kDrivers) + "libmaodbc.so")) {
            m_why = "mariadb-server or odbc-mariadb is not installed";
            return false;
        }
        m_dir = MakeTempDir("/tmp/crv-maria.XXXXXX");
        m_port = FreePort();
        if (Shell("mariadb-install-db --no-defaults --datadir=" + m_dir +
                  "/data --user=root --skip-test-db >" + m_dir + "/install.log 2>&1") != 0) {
            m_why = "mariadb-install-db failed: " + ReadFile(m_dir + "/install.log");
            return false;
        }
        if (!Launch()) {
            return false;
        }
        bool ok = false;
        // Calls Admin rather than Sql, because Sql puts "USE corvane" first and that database does
        // not exist yet.
        Admin(
            "CREATE DATABASE corvane; CREATE USER 'corvane'@'localhost' IDENTIFIED BY "
            "'c0rv@ne'; GRANT ALL ON corvane.* TO 'corvane'@'localhost';",
            &ok);
        if (!ok) {
            m_why = "could not create the test database";
        }
        return ok;
    }
    void Stop() override {
        if (m_pid > 0) {
            // SIGTERM asks for an orderly shutdown, and waiting for it keeps the server from using
            // its files while the directory is deleted below.
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = 0;
        }
        if (!m_dir.empty()) {
            Shell("rm -rf " + m_dir);
            m_dir.clear();
        }
    }
    void Kill() override {
        if (m_pid > 0) {
            // SIGKILL leaves the server no chance to shut down in order. The directory stays, so
            // that Restart finds the data as the crash left it.
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = 0;
        }
    }
    // Needs the m_dir and m_port of an earlier Start. The user and database are still in the data
    // directory, so nothing is created again.
    bool Restart() override { return Launch(); }
    std::string Sql(const std::string& sql, bool* ok) override {
        return Admin("USE corvane; " + sql, ok);
    }
    std::string DataSourceBody() const override {
        return "Driver=" + std::string(kDrivers) +
               "libmaodbc.so\nSERVER=127.0.0.1\nPORT=" + std::to_string(m_port) +
               "\nDATABASE=corvane\nUSER=corvane\nPASSWORD=c0rv@ne\n";
    }

  private:
    // Forks and executes the server, then polls it until it answers. The process ID is stored
    // before the polling, so Stop can end a server that never became ready.
    bool Launch() {
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string datadir = "--datadir=" + m_dir + "/data";
            const std::string socket = "--socket=" + m_dir + "/sock";
            const std::string port = "--port=" + std::to_string(m_port);
            const std::string log = "--log-error=" + m_dir + "/err.log";
            const std::string pidFile = "--pid-file=" + m_dir + "/pid";
            execl("/usr/sbin/mariadbd", "mariadbd", "--no-defaults", datadir.c_str(),
                  socket.c_str(), port.c_str(), "--bind-address=127.0.0.1", "--user=root",
                  pidFile.c_str(), log.c_str(), "--character-set-server=utf8mb4",
                  "--collation-server=utf8mb4_general_ci", static_cast<char*>(nullptr));
            // Reached only if execl failed. Unlike exit, _exit skips the static destructors
            // inherited from the parent, which would delete directories the parent still uses.
            _exit(127);
        }
        m_pid = pid;
        // The pauses alone add up to 300 × 100 ms, or 30 seconds, before the start counts as
        // failed.
        for (int i = 0; i < 300; ++i) {
            if (Shell("mariadb-admin --no-defaults -S " + m_dir +
                      "/sock -uroot ping >/dev/null 2>&1") == 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        m_why = "mariadbd did not start: " + ReadFile(m_dir + "/err.log");
        return false;
    }
    // The SQL travels in a file, so its quotes need no shell escaping. Errors go to q.err, which
    // leaves only result rows in the output; -N and -B make those tab-separated without column
    // names.
    std::string Admin(const std::string& sql, bool* ok) {
        WriteFile(m_dir + "/q.sql", sql);
        std::string out;
        const int status = Shell("mariadb --no-defaults -N -B -S " + m_dir + "/sock -uroot < " +
                                     m_dir + "/q.sql 2>" + m_dir + "/q.err",
                                 &out);
        if (ok != nullptr) {
            *ok = status == 0;
        }
        return out;
    }
};

// Here pg_ctl starts the server in the background under the postgres account. The postmaster is
// therefore no direct child to wait for: its process ID comes from postmaster.pid, and its end is
// detected by polling with signal 0.
class PostgresServer final : public DatabaseServer {
  public:
    ~PostgresServer() override { Stop(); }
    bool Start() override {
        if (m_pid > 0) {
            return true;
        }
        if (!m_why.empty()) {
            return false;
        }
        if (!Exists(std::string(kBin) + "initdb") ||
            !Exists(std::string(kDrivers) + "psqlodbcw.so")) {
            m_why = "postgresql-15 or odbc-postgresql is not installed";
            return false;
        }
        m_dir = MakeTempDir("/tmp/crv-pg.XXXXXX");
        m_port = FreePort();
        // initdb refuses to run as root, so the postgres account must own the directory it will
        // fill.
        Shell("chown postgres: " + m_dir);
        // The cd gives the postgres account a working directory it may enter. Local socket
        // connections are trusted, which lets Psql work without a password; TCP connections have
        // to present the one set for the role below.
        if (Shell("cd " + m_dir + " && runuser -u postgres -- " + kBin + "initdb -D " + m_dir +
                  "/data -U postgres -E UTF8 --locale=C.UTF-8 --auth-local=trust "
                  "--auth-host=scram-sha-256 >" +
                  m_dir + "/initdb.log 2>&1") != 0) {
            m_why = "initdb failed: " + ReadFile(m_dir + "/initdb.log");
            return false;
        }
        if (!Launch()) {
            return false;
        }
        bool ok = false;
        // Connects to the built-in postgres database, since corvane is only created by this
        // script.
        Psql("postgres",
             "CREATE ROLE corvane LOGIN PASSWORD 'c0rv@ne'; CREATE DATABASE corvane OWNER corvane;",
             &ok);
        if (!ok) {
            m_why = "could not create the test database";
        }
        return ok;
    }
    void Stop() override {
        if (m_pid > 0) {
            // SIGINT requests PostgreSQL's fast shutdown, which disconnects clients; SIGTERM would
            // wait for them to leave.
            kill(m_pid, SIGINT);
            // Signal 0 only tests whether the process exists. The wait is limited to 100 × 50 ms,
            // or 5 seconds.
            for (int i = 0; i < 100 && kill(m_pid, 0) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            m_pid = 0;
        }
        if (!m_dir.empty()) {
            Shell("rm -rf " + m_dir);
            m_dir.clear();
        }
    }
    void Kill() override {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            for (int i = 0; i < 100 && kill(m_pid, 0) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // The backends notice their postmaster is gone and end; wait for the last one.
            Shell("for i in $(seq 100); do pgrep -f 'postgres.*" + m_dir +
                  "' >/dev/null || break; sleep 0.05; done");
            m_pid = 0;
        }
    }
    bool Restart() override {
        // A killed postmaster leaves this file behind. Removing it keeps pg_ctl from taking the
        // old server for a running one, and Launch from reading the old process ID.
        Shell("rm -f " + m_dir + "/data/postmaster.pid");
        return Launch();
    }
    std::string Sql(const std::string& sql, bool* ok) override { return Psql("corvane", sql, ok); }
    std::string LogPath() const override { return m_dir + "/server.log"; }
    std::string DataSourceBody() const override {
        return "Driver=" + std::string(kDrivers) +
               "psqlodbcw.so\nServername=127.0.0.1\nPort=" + std::to_string(m_port) +
               "\nDatabase=corvane\nUsername=corvane\nPassword=c0rv@ne\nSSLmode=disable\n";
    }

  private:
    static constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";
    // The -w option makes pg_ctl wait until the server is ready, so no ping loop is needed. The -k
    // option places the Unix socket in m_dir, where Psql looks for it.
    bool Launch() {
        if (Shell("cd " + m_dir + " && runuser -u postgres -- " + kBin + "pg_ctl -D " + m_dir +
                  "/data -l " + m_dir + "/server.log -w -o \"-p " + std::to_string(m_port) +
                  " -k " + m_dir + " -c listen_addresses=127.0.0.1\" start >/dev/null 2>&1") != 0) {
            m_why = "postgres did not start: " + ReadFile(m_dir + "/server.log");
            return false;
        }
        // The first line of the file is the postmaster's process ID; extraction stops at the end
        // of that line.
        std::ifstream pid(m_dir + "/data/postmaster.pid");
        pid >> m_pid;
        return m_pid > 0;
    }
    // ON_ERROR_STOP makes a failing statement end the script with a nonzero status; without it
    // psql would carry on and could still report success. A directory given to -h selects the Unix
    // socket inside it.
    std::string Psql(const std::string& database, const std::string& sql, bool* ok) {
        WriteFile(m_dir + "/q.sql", sql);
        std::string out;
        const int status = Shell("psql -X -q -A -t -F '\t' -v ON_ERROR_STOP=1 -h " + m_dir +
                                     " -p " + std::to_string(m_port) + " -U postgres -d " +
                                     database + " -f " + m_dir + "/q.sql 2>" + m_dir + "/q.err",
                                 &out);
        if (ok != nullptr) {
            *ok = status == 0;
        }
        return out;
    }
};

}  // namespace

int Shell(const std::string& command, std::string* out) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::array<char, 4096> buffer{};
    std::string text;
    // Draining the pipe before pclose keeps a command with much output from blocking on a full
    // pipe.
    for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        text.append(buffer.data(), n);
    }
    const int status = pclose(pipe);
    if (out != nullptr) {
        *out = text;
    }
    // A command that ends with "exit 3" gives 3; one whose shell was killed by a signal gives -1,
    // as does a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

OdbcSandbox::OdbcSandbox() {
    m_dir = MakeTempDir("/tmp/crv-odbc.XXXXXX") + "/";
    WriteFile(m_dir + "odbcinst.ini",
              "[SQLite3]\nDriver=" + std::string(kDrivers) +
                  "libsqlite3odbc.so\n\n[MariaDB Unicode]\nDriver=" + kDrivers +
                  "libmaodbc.so\n\n[PostgreSQL Unicode]\nDriver=" + kDrivers + "psqlodbcw.so\n");
    // A data source whose database directory tests take away and bring back. The driver manager
    // caches this file, so data sources are set up before the first connection, not changed.
    WriteFile(m_dir + "odbc.ini", "[CrvSqliteDown]\nDriver=" + std::string(kDrivers) +
                                      "libsqlite3odbc.so\nDatabase=" + m_dir +
                                      "down/corvane.sqlite\nTimeout=5000\n\n");
    // ODBCINI names this empty file, so the data sources in the developer's own home directory
    // stay out of the tests; the sandbox's own are found through ODBCSYSINI.
    WriteFile(m_dir + "user.ini", "");
    setenv("ODBCSYSINI", m_dir.c_str(), 1);
    setenv("ODBCINI", (m_dir + "user.ini").c_str(), 1);
}

OdbcSandbox::~OdbcSandbox() {
    Shell("rm -rf " + m_dir);
}

OdbcSandbox& OdbcSandbox::Instance() {
    static OdbcSandbox sandbox;
    return sandbox;
}

// Rewrites the whole file from its parsed sections, which is how a body already stored under the
// same name gets replaced.
void OdbcSandbox::AddDataSource(const std::string& name, const std::string& body) {
    auto sections = Sections(m_dir + "odbc.ini");
    sections[name] = body;
    WriteSections(m_dir + "odbc.ini", sections);
}

void OdbcSandbox::RemoveDataSource(const std::string& name) {
    auto sections = Sections(m_dir + "odbc.ini");
    sections.erase(name);
    WriteSections(m_dir + "odbc.ini", sections);
}

void OdbcSandbox::AddSqlite(const std::string& name, const std::string& path) {
    AddDataSource(name, "Driver=" + std::string(kDrivers) + "libsqlite3odbc.so\nDatabase=" + path +
                            "\nTimeout=5000\n");
}

// The first call only constructs the object; no server runs until Start. The static's destructor
// stops it at program exit.
DatabaseServer& MariaDb() {
    static MariaDbServer server;
    return server;
}

DatabaseServer& Postgres() {
    static PostgresServer server;
    return server;
}

}  // namespace corvane::test
