#include "platform/ServiceManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace corvane::platform {
namespace {

// The value of the unit's first line that begins with key + "=".
std::string UnitValue(const std::string& unit, const std::string& key) {
    const auto at = unit.find("\n" + key + "=");
    if (at == std::string::npos) {
        return "(missing)";
    }
    const auto begin = at + key.size() + 2;
    return unit.substr(begin, unit.find('\n', begin) - begin);
}

bool ProgramOnPath(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
            m_had = true;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_had) {
            ::setenv(m_name, m_old.c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }

  private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

// The unit hides what it can: the home directories and /tmp too, unless the program or its data
// live there; no path can break out of its quotes.
TEST(ServiceUnit, HardeningFollowsWhereTheProgramAndItsDataLie) {
    const struct {
        std::string executable;
        std::string dataDir;
        const char* execStart;
        const char* readWrite;
        const char* protectHome;
        const char* privateTmp;
    } cases[] = {
        {"/usr/bin/corvane", "/var/lib/corvane/",
         R"("/usr/bin/corvane" "-datadir=/var/lib/corvane/")", R"("-/var/lib/corvane")", "yes",
         "yes"},
        {"/root/build/corvane", "/root/build/", R"("/root/build/corvane" "-datadir=/root/build/")",
         R"("-/root/build")", "read-only", "yes"},
        {"/opt/corvane/corvane", "/home/ops/data/",
         R"("/opt/corvane/corvane" "-datadir=/home/ops/data/")", R"("-/home/ops/data")",
         "read-only", "yes"},
        {"/usr/bin/corvane", "/tmp/data/", R"("/usr/bin/corvane" "-datadir=/tmp/data/")",
         R"("-/tmp/data")", "yes", "no"},
        // "$" names a variable only in arguments; "%" is a specifier everywhere.
        {"/srv/a b $HOME 100%/corvane", "/srv/\"c\" $x 1%\\d\n/",
         R"("/srv/a b $HOME 100%%/corvane" "-datadir=/srv/\"c\" $$x 1%%\\d\x0a/")",
         R"("-/srv/\"c\" $x 1%%\\d\x0a")", "yes", "yes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        const std::string unit = ServiceUnitText(c.executable, c.dataDir);
        EXPECT_EQ(UnitValue(unit, "ExecStart"), c.execStart);
        EXPECT_EQ(UnitValue(unit, "ReadWritePaths"), c.readWrite);
        EXPECT_EQ(UnitValue(unit, "ProtectHome"), c.protectHome);
        EXPECT_EQ(UnitValue(unit, "PrivateTmp"), c.privateTmp);
        EXPECT_EQ(UnitValue(unit, "Type"), "notify");
        EXPECT_EQ(UnitValue(unit, "Description"), "Corvane");
        EXPECT_EQ(UnitValue(unit, "WantedBy"), "multi-user.target");
        EXPECT_EQ(UnitValue(unit, "AmbientCapabilities"), "CAP_NET_BIND_SERVICE");
        EXPECT_EQ(UnitValue(unit, "NoNewPrivileges"), "yes");
        EXPECT_EQ(UnitValue(unit, "ProtectSystem"), "full");
        EXPECT_EQ(UnitValue(unit, "StateDirectory"), "corvane");
        // The instance lock's directory, which only root can write.
        EXPECT_EQ(UnitValue(unit, "RuntimeDirectory"), "corvane");
        EXPECT_EQ(unit.find('@'), std::string::npos) << unit;
    }
}

// systemd itself reads the unit back: it finds the executable behind every kind of quoting.
TEST(ServiceUnit, SystemdAcceptsTheUnitForAnAwkwardPath) {
    if (!ProgramOnPath("systemd-analyze")) {
        GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
    }
    test::TempDir dir;
    const std::string program = dir.File("odd dir $HOME 100%");
    ASSERT_EQ(::mkdir(program.c_str(), 0755), 0);
    const std::string executable = program + "/corvane";
    ASSERT_EQ(::symlink(CORVANE_BINARY, executable.c_str()), 0);
    ASSERT_EQ(::mkdir(dir.File("units").c_str(), 0755), 0);
    ScopedEnv unitDir(kUnitDirVariable, dir.File("units"));
    const ServiceChange change = RegisterService(executable, program + "/\"data\" $x 1%/");
    ASSERT_EQ(change.error, "");
    const std::string unit = dir.File("units/") + kServiceUnitName;
    const std::string command =
        "systemd-analyze verify '" + unit + "' > '" + dir.File("verify.txt") + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << test::ReadFile(dir.File("verify.txt"));
    EXPECT_EQ(test::ReadFile(dir.File("verify.txt")), "");

    // What systemd cannot take is refused before anything is written.
    ASSERT_EQ(RemoveService().error, "");
    EXPECT_NE(RegisterService(dir.File("a \"quoted\" dir/corvane"), dir.Dir()).error, "");
    EXPECT_FALSE(test::FileExists(unit));
}

TEST(ServiceUnit, RegisteringRefusesAnExistingUnitAndRemovingAMissingOne) {
    test::TempDir dir;
    ScopedEnv unitDir(kUnitDirVariable, dir.Path());
    EXPECT_EQ(UnitDirectory(), dir.Dir());
    const std::string unit = dir.File(kServiceUnitName);
    test::WriteFile(unit, "by hand\n");
    const ServiceChange refused = RegisterService("/usr/bin/corvane", "/var/lib/corvane/");
    EXPECT_EQ(refused.error, "Cannot create " + unit + ": File exists");
    EXPECT_EQ(test::ReadFile(unit), "by hand\n");

    EXPECT_EQ(RemoveService().error, "");
    EXPECT_FALSE(test::FileExists(unit));
    EXPECT_EQ(RemoveService().error, "Cannot remove " + unit + ": No such file or directory");

    const ServiceChange written = RegisterService("/usr/bin/corvane", "/var/lib/corvane/");
    EXPECT_EQ(written.error, "");
    EXPECT_NE(written.note, "");  // how to enable it: systemd does not know this directory
    EXPECT_EQ(::access(unit.c_str(), R_OK), 0);
    struct stat st {};
    ASSERT_EQ(::stat(unit.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(ServiceControl, WithoutSystemdThereIsNoManagerToAsk) {
    if (SystemdRunning()) {
        GTEST_SKIP() << "systemd runs here";
    }
    EXPECT_EQ(StopService(), "Error: OpenSCManager");
    ScopedEnv unset(kUnitDirVariable, "");
    EXPECT_EQ(UnitDirectory(), kDefaultUnitDir);
}

// A stand-in systemctl first on PATH answers "show" with the given state and "stop" with the
// given exit status, and records its arguments.
TEST(ServiceControl, TheManagersAnswersBecomeTheStopTexts) {
    const struct {
        const char* show;  // the output of "systemctl show", or "FAIL" for an exit status of 1
        int stopStatus;
        const char* text;
        bool stopAsked;
    } cases[] = {
        {"LoadState=loaded\nActiveState=active", 0, "", true},
        {"LoadState=loaded\nActiveState=active", 4,
         "The specified handle was not opened with the necessary access.", true},
        {"LoadState=loaded\nActiveState=active", 1, "Error: ControlService", true},
        {"LoadState=loaded\nActiveState=inactive", 0, "The service has not been started.", false},
        {"LoadState=loaded\nActiveState=failed", 0, "The service has not been started.", false},
        {"LoadState=loaded\nActiveState=deactivating", 0,
         "The requested control code cannot be sent to the service because the state of the "
         "service is SERVICE_STOPPED, SERVICE_START_PENDING, or SERVICE_STOP_PENDING.",
         false},
        {"LoadState=not-found\nActiveState=inactive", 0, "Error: OpenService", false},
        {"FAIL", 0, "Error: OpenSCManager", false},
    };
    test::TempDir dir;
    const std::string calls = dir.File("calls");
    ScopedEnv path("PATH", dir.Path() + ":" + std::getenv("PATH"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.show);
        const std::string show = c.show;
        test::WriteFile(calls, "");
        test::WriteFile(
            dir.File("systemctl"),
            "#!/bin/sh\necho \"$*\" >> '" + calls + "'\ncase \"$*\" in\n" + "*\" show \"*) " +
                (show == "FAIL" ? std::string("echo 'Failed to connect' >&2; exit 1")
                                : "printf '" + show + "\\n'") +
                ";;\n*\" stop \"*) exit " + std::to_string(c.stopStatus) + ";;\nesac\n");
        ASSERT_EQ(::chmod(dir.File("systemctl").c_str(), 0755), 0);
        EXPECT_EQ(StopServiceThroughSystemctl(), c.text);
        const std::string asked = test::ReadFile(calls);
        // Stopping never waits for the stop: the service asking is the one that stops.
        EXPECT_EQ(asked.find("--no-ask-password stop --no-block CorvaneSvc.service\n") !=
                      std::string::npos,
                  c.stopAsked)
            << asked;
    }
}

}  // namespace
}  // namespace corvane::platform
