// The Debian package's pieces: the data update that each start of the service runs, and, where
// systemd runs the machine, the package itself installed, used and purged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/CorvaneProcess.h"
#include "core/RecordFiles.h"
#include "core/RecordLists.h"
#include "support/DiagnosticsFixture.h"
#include "support/TestSupport.h"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;
namespace support = ::corvane::test;

const std::string kSourceDir = CORVANE_SOURCE_DIR;

// Runs a shell command; its exit status, with standard error in `errors`.
int Shell(const std::string& command, std::string& errors) {
    support::TempDir scratch;
    const int status = std::system((command + " 2> '" + scratch.File("err") + "'").c_str());
    errors = support::ReadFile(scratch.File("err"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each release of the package brings its shipped files; between releases the administrator
// may change, add or delete files in the data directory.
TEST(PackageDataUpdate, ShippedFilesReplaceOnlyWhatTheAdministratorLeftAlone) {
    support::TempDir dir;
    const std::string shipped = dir.File("share");
    const std::string data = dir.File("var");
    const std::string update =
        "sh '" + kSourceDir + "/packaging/corvane-update-data' '" + shipped + "' '" + data + "'";
    std::filesystem::create_directories(shipped + "/schema");
    std::filesystem::create_directories(data);
    support::WriteFile(data + "/FILTERS.DAT", "rules");        // not shipped: never touched
    support::WriteFile(data + "/POSTGRESQL.DB", "by hand\n");  // there before the package

    const struct {
        const char* step;
        std::string mysql;       // shipped MYSQL.DB; "" leaves it as the last release had it
        std::string postgres;    // shipped POSTGRESQL.DB
        const char* adminMysql;  // written by the administrator before the update; "-" deletes
        const char* expectMysql;
        const char* expectPostgres;
        bool warned;  // a kept file is said on standard error
    } releases[] = {
        {"first install", "v1", "p1", nullptr, "v1", "by hand\n", true},
        {"unchanged file upgraded", "v2", "", nullptr, "v2", "by hand\n", true},
        {"changed file kept", "v3", "", "mine", "mine", "by hand\n", true},
        {"still kept next release", "v4", "", nullptr, "mine", "by hand\n", true},
        {"deleted file comes back", "", "", "-", "v4", "by hand\n", true},
        {"same as shipped: adopted", "", "by hand\n", nullptr, "v4", "by hand\n", false},
        {"then upgraded", "", "p2", nullptr, "v4", "p2", false},
    };
    for (const auto& r : releases) {
        SCOPED_TRACE(r.step);
        if (!r.mysql.empty()) {
            support::WriteFile(shipped + "/MYSQL.DB", r.mysql);
        }
        if (!r.postgres.empty()) {
            support::WriteFile(shipped + "/POSTGRESQL.DB", r.postgres);
        }
        support::WriteFile(shipped + "/schema/mysql.sql", "create table SystemLog");
        if (r.adminMysql != nullptr && std::string(r.adminMysql) == "-") {
            std::filesystem::remove(data + "/MYSQL.DB");
        } else if (r.adminMysql != nullptr) {
            support::WriteFile(data + "/MYSQL.DB", r.adminMysql);
        }
        std::string errors;
        ASSERT_EQ(Shell(update, errors), 0) << errors;
        EXPECT_EQ(support::ReadFile(data + "/MYSQL.DB"), r.expectMysql);
        EXPECT_EQ(support::ReadFile(data + "/POSTGRESQL.DB"), r.expectPostgres);
        EXPECT_EQ(support::ReadFile(data + "/schema/mysql.sql"), "create table SystemLog");
        EXPECT_EQ(support::ReadFile(data + "/FILTERS.DAT"), "rules");
        EXPECT_EQ(errors.find("kept ") != std::string::npos, r.warned) << errors;
    }
    struct stat st {};
    ASSERT_EQ(::stat((data + "/MYSQL.DB").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Nothing but the files and the record of what was shipped.
    EXPECT_EQ(support::ListDir(data),
              (std::vector<std::string>{".shipped-sha256", "FILTERS.DAT", "MYSQL.DB",
                                        "POSTGRESQL.DB", "schema"}));
}

// `cmake --install` of this build, staged under DESTDIR: the files where the file system
// hierarchy puts them, and a unit that names them and that systemd accepts.
TEST(PackageInstall, InstallPutsEveryFileWhereAnAdministratorLooks) {
    support::TempDir stage;
    const std::string buildDir = std::filesystem::path(CORVANE_BINARY).parent_path();
    std::string errors;
    ASSERT_EQ(Shell("DESTDIR='" + stage.Path() + "' cmake --install '" + buildDir +
                        "' --prefix /usr >/dev/null",
                    errors),
              0)
        << errors;
    for (const char* file : {"/usr/bin/corvane", "/usr/lib/corvane/corvane-update-data"}) {
        EXPECT_EQ(::access((stage.Path() + file).c_str(), X_OK), 0) << file;
    }
    EXPECT_TRUE(support::FileExists(stage.Path() + "/usr/share/doc/corvane/README.md"));
    const std::string unit =
        support::ReadFile(stage.Path() + "/usr/lib/systemd/system/CorvaneSvc.service");
    EXPECT_NE(unit.find("\nExecStart=/usr/bin/corvane -datadir=/var/lib/corvane/\n"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nExecStartPre=/usr/lib/corvane/corvane-update-data /usr/share/corvane "
                        "/var/lib/corvane\n"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nStateDirectory=corvane\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nRuntimeDirectory=corvane\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nExecReload=/bin/kill -HUP $MAINPID\n"), std::string::npos) << unit;

    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
    }
    // systemd checks that the programs exist: point the unit at the staged ones.
    std::string staged;
    for (std::size_t i = 0; i < unit.size(); ++i) {
        if ((unit[i] == '=' || unit[i] == ' ') && unit.compare(i + 1, 5, "/usr/") == 0) {
            staged += unit[i];
            staged += stage.Path();
            continue;
        }
        staged += unit[i];
    }
    support::WriteFile(stage.File("CorvaneSvc.service"), staged);
    EXPECT_EQ(Shell("systemd-analyze verify '" + stage.File("CorvaneSvc.service") + "'", errors), 0)
        << errors << staged;
    EXPECT_EQ(errors, "");
}

bool SystemdIsInit() {
    return support::ReadFile("/proc/1/comm") == "systemd\n";
}

// The package on a machine that systemd runs: installed, its service started, a datagram from
// logger saved by a log file rule, the service stopped and the package purged.
TEST(Package, InstallsStartsReceivesAndPurges) {
    if (!SystemdIsInit()) {
        GTEST_SKIP() << "systemd is not process 1 here: the package's service cannot run";
    }
    const std::string buildDir = std::filesystem::path(CORVANE_BINARY).parent_path();
    std::string package;
    for (const auto& entry : std::filesystem::directory_iterator(buildDir)) {
        if (entry.path().filename().string().starts_with("corvane_") &&
            entry.path().extension() == ".deb") {
            package = entry.path();
        }
    }
    if (package.empty()) {
        GTEST_SKIP() << "no package in " << buildDir << " (cpack -G DEB builds it)";
    }
    if (std::system("dpkg-query -W corvane >/dev/null 2>&1") == 0) {
        GTEST_SKIP() << "a corvane package is installed here already; it is left alone";
    }
    std::string errors;
    ASSERT_EQ(
        Shell("DEBIAN_FRONTEND=noninteractive apt-get install -y -qq '" + package + "' >/dev/null",
              errors),
        0)
        << errors;

    support::TempDir scratch;
    const std::string logDir = "/var/log/corvane-package-test";
    {
        support::DiagnosticsFixture fixture(scratch.Dir());
        core::SharedRecords records;
        const int index = records.Filters.AddFilter();
        core::TFilterRecord rule = *records.Filters.Get(index);
        rule.Active = true;
        rule.MatchText.Set("package test");
        rule.PerformFunction = core::PerformSaveToLogFile;
        rule.SplitLog = core::SplitDay;
        rule.LogFileDir.Set(logDir);
        records.Filters.Set(index, rule);
        ASSERT_TRUE(core::SaveFilters("/var/lib/corvane/", records.Filters, fixture.diagnostics));
    }
    EXPECT_EQ(Shell("systemctl restart CorvaneSvc", errors), 0) << errors;
    EXPECT_EQ(Shell("systemctl is-active --quiet CorvaneSvc", errors), 0);
    EXPECT_EQ(Shell("logger --udp --server 127.0.0.1 --port 514 --rfc3164 'package test'", errors),
              0)
        << errors;
    const std::string logFile = logDir + "/" + Today() + ".LOG";
    EXPECT_TRUE(support::WaitFor(
        [&] { return support::ReadFile(logFile).find("package test") != std::string::npos; }));
    EXPECT_EQ(Shell("systemctl stop CorvaneSvc", errors), 0) << errors;
    EXPECT_EQ(
        Shell("DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq corvane >/dev/null", errors), 0)
        << errors;
    std::filesystem::remove_all(logDir);
    EXPECT_FALSE(std::filesystem::exists("/var/lib/corvane"));
    EXPECT_FALSE(std::filesystem::exists("/usr/bin/corvane"));
}

}  // namespace
}  // namespace corvane::app
