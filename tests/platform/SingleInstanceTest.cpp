#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace corvane::platform {
namespace {

// A name of this test process only, so that a corvane running on the machine is not disturbed.
std::string TestName(const char* what) {
    return "corvane-test-" + std::to_string(::getpid()) + "-" + what;
}

TEST(SingleInstanceLock, TheSecondHolderIsRefusedUntilTheFirstLetsGo) {
    const std::string name = TestName("lock");
    {
        SingleInstanceLock first;
        ASSERT_EQ(first.Acquire(name), SingleInstanceLock::Result::Acquired);
        EXPECT_EQ(first.Acquire(name), SingleInstanceLock::Result::Acquired);  // already ours
        SingleInstanceLock second;
        EXPECT_EQ(second.Acquire(name), SingleInstanceLock::Result::AlreadyRunning);
        SingleInstanceLock other;
        EXPECT_EQ(other.Acquire(TestName("other")), SingleInstanceLock::Result::Acquired);
    }
    SingleInstanceLock after;
    EXPECT_EQ(after.Acquire(name), SingleInstanceLock::Result::Acquired);

    SingleInstanceLock tooLong;
    EXPECT_EQ(tooLong.Acquire(std::string(200, 'x')), SingleInstanceLock::Result::Failed);
    EXPECT_NE(tooLong.Error(), "");
}

// A holder killed without a chance to clean up leaves nothing behind, and neither does a
// program it started that is still running.
TEST(SingleInstanceLock, AKilledHolderLeavesTheNameFree) {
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
        pid_t report[2] = {lock.Acquire(name) == SingleInstanceLock::Result::Acquired ? 1 : 0,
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
    EXPECT_EQ(meanwhile.Acquire(name), SingleInstanceLock::Result::AlreadyRunning);

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    SingleInstanceLock next;
    EXPECT_EQ(next.Acquire(name), SingleInstanceLock::Result::Acquired);
    ::kill(report[1], SIGKILL);
}

}  // namespace
}  // namespace corvane::platform
