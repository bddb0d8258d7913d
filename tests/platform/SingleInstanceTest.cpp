#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/OtherUser.h"
#include "support/TestSupport.h"

namespace corvane::platform {
namespace {

// A name of this test process only, so that a corvane running on the machine is not disturbed.
std::string TestName(const char* what) {
    return "corvane-test-" + std::to_string(::getpid()) + "-" + what;
}

// The runtime directory of the tests' own, below a temporary directory.
class SingleInstanceLockTest : public ::testing::Test {
  protected:
    test::TempDir temp;
    const std::string dir = temp.File("run");
};

TEST_F(SingleInstanceLockTest, TheSecondHolderIsRefusedUntilTheFirstLetsGo) {
    const std::string name = TestName("lock");
    {
        SingleInstanceLock first;
        ASSERT_EQ(first.Acquire(name, dir), SingleInstanceLock::Result::Acquired);
        EXPECT_EQ(first.Acquire(name, dir), SingleInstanceLock::Result::Acquired);  // already ours
        SingleInstanceLock second;
        EXPECT_EQ(second.Acquire(name, dir), SingleInstanceLock::Result::AlreadyRunning);
        SingleInstanceLock other;
        EXPECT_EQ(other.Acquire(TestName("other"), dir), SingleInstanceLock::Result::Acquired);
    }
    SingleInstanceLock after;
    EXPECT_EQ(after.Acquire(name, dir), SingleInstanceLock::Result::Acquired);

    SingleInstanceLock tooLong;
    EXPECT_EQ(tooLong.Acquire(std::string(200, 'x'), dir), SingleInstanceLock::Result::Failed);
    EXPECT_NE(tooLong.Error(), "");
}

// A holder killed without a chance to clean up leaves nothing behind, and neither does a
// program it started that is still running.
TEST_F(SingleInstanceLockTest, AKilledHolderLeavesTheNameFree) {
    const std::string name = TestName("killed");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        SingleInstanceLock lock;
        // report[0]: acquired; report[1]: a program started from here that outlives us and
        // must not keep the name.
        int started[2];
        if (::pipe2(started, O_CLOEXEC) != 0) {
            ::_exit(1);
        }
        pid_t report[2] = {lock.Acquire(name, dir) == SingleInstanceLock::Result::Acquired ? 1 : 0,
                           ::fork()};
        if (report[1] == 0) {
            ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The pipe reads its end once the program has replaced the forked copy of us.
        ::close(started[1]);
        char none = 0;
        [[maybe_unused]] ssize_t execed = ::read(started[0], &none, 1);
        [[maybe_unused]] ssize_t n = ::write(ready[1], report, sizeof report);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    pid_t report[2] = {0, 0};
    ASSERT_EQ(::read(ready[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
    ::close(ready[0]);
    ASSERT_EQ(report[0], 1);
    SingleInstanceLock meanwhile;
    EXPECT_EQ(meanwhile.Acquire(name, dir), SingleInstanceLock::Result::AlreadyRunning);

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    SingleInstanceLock next;
    EXPECT_EQ(next.Acquire(name, dir), SingleInstanceLock::Result::Acquired);
    ::kill(report[1], SIGKILL);
}

// What another user does to take the lock first: make the directory if it can, then the lock
// file, open to everyone, and hold it.
bool TakeLockFirst(const std::string& dir, const std::string& name) {
    ::mkdir(dir.c_str(), 0777);
    ::chmod(dir.c_str(), 0777);
    const int fd = ::open((dir + "/" + name + ".lock").c_str(), O_RDWR | O_CREAT, 0666);
    return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// Where the directory is ours (its parent only we can write, like /run or $XDG_RUNTIME_DIR),
// another user cannot even make the lock file, and the start takes the lock.
TEST_F(SingleInstanceLockTest, AnotherUserCannotTakeTheLockInOurDirectory) {
    ASSERT_EQ(::chmod(temp.Path().c_str(), 0755), 0);
    const std::string name = TestName("taken");
    {
        const test::OtherUser other([&] { return TakeLockFirst(dir, name); });
        EXPECT_FALSE(other.Succeeded());
        SingleInstanceLock lock;
        EXPECT_EQ(lock.Acquire(name, dir), SingleInstanceLock::Result::Acquired) << lock.Error();
    }
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((dir + "/" + name + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

// Where another user could plant the directory or the file (a parent open to everyone, like
// /tmp), the planted lock is refused, not obeyed: the program then starts without a lock
// instead of never starting.
TEST_F(SingleInstanceLockTest, ALockPlantedByAnotherUserIsRefusedNotObeyed) {
    ASSERT_EQ(::chmod(temp.Path().c_str(), 01777), 0);
    const std::string name = TestName("planted");
    const test::OtherUser other([&] { return TakeLockFirst(dir, name); });
    ASSERT_TRUE(other.Succeeded());
    SingleInstanceLock lock;
    EXPECT_EQ(lock.Acquire(name, dir), SingleInstanceLock::Result::Failed);
    EXPECT_EQ(lock.Error(), dir + " belongs to another user (uid 65534)");
}

// Each way the directory or the lock file can be unsafe, set up by root itself.
TEST_F(SingleInstanceLockTest, ADirectoryOrLockFileOthersCouldUseIsRefused) {
    const std::string name = TestName("unsafe");
    const std::string file = dir + "/" + name + ".lock";
    struct Case {
        const char* what;
        std::function<void()> setUp;
        std::string error;
    };
    const auto makeDir = [&](mode_t mode) {
        ::mkdir(dir.c_str(), 0700);
        ::chmod(dir.c_str(), mode);
    };
    const auto makeFile = [&](mode_t mode, uid_t owner) {
        makeDir(0700);
        test::WriteFile(file, "");
        ::chmod(file.c_str(), mode);
        [[maybe_unused]] const int r = ::chown(file.c_str(), owner, owner);
    };
    const std::vector<Case> cases = {
        {"directory writable by others", [&] { makeDir(0777); },
         dir + " may be written by other users"},
        {"directory writable by its group", [&] { makeDir(0770); },
         dir + " may be written by other users"},
        {"directory of another user",
         [&] {
             makeDir(0700);
             [[maybe_unused]] const int r = ::chown(dir.c_str(), 65534, 65534);
         },
         dir + " belongs to another user (uid 65534)"},
        {"directory is a symbolic link",
         [&] {
             ::mkdir((dir + "-real").c_str(), 0700);
             [[maybe_unused]] const int r = ::symlink((dir + "-real").c_str(), dir.c_str());
         },
         // O_NOFOLLOW with O_DIRECTORY: the link itself is no directory.
         dir + ": Not a directory"},
        {"lock file readable by others", [&] { makeFile(0644, 0); },
         file + " may be opened by other users"},
        {"lock file of another user", [&] { makeFile(0600, 65534); },
         file + " belongs to another user (uid 65534)"},
        {"lock file is a symbolic link",
         [&] {
             makeDir(0700);
             [[maybe_unused]] const int r = ::symlink("/etc/passwd", file.c_str());
         },
         file + ": Too many levels of symbolic links"},
        {"lock file is a FIFO",
         [&] {
             makeDir(0700);
             ::mkfifo(file.c_str(), 0600);
         },
         file + " is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(std::system(("rm -rf '" + dir + "' '" + dir + "-real'").c_str()), 0);
        c.setUp();
        SingleInstanceLock lock;
        EXPECT_EQ(lock.Acquire(name, dir), SingleInstanceLock::Result::Failed);
        EXPECT_EQ(lock.Error(), c.error);
    }
}

}  // namespace
}  // namespace corvane::platform
