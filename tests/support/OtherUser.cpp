/*
 * Forks a child that runs prepare, gives up root, runs act and reports one byte through a pipe.
 * The constructor blocks until that byte arrives; the child then pauses until the destructor kills
 * it.
 */
#include "support/OtherUser.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::test {

OtherUser::OtherUser(const std::function<bool()>& act, const std::function<bool()>& prepare) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        const bool prepared = !prepare || prepare();
        // Groups go first, since changing them needs the privileges that setresuid gives up.
        const bool dropped = ::setgroups(0, nullptr) == 0 &&
                             ::setresgid(kNobody, kNobody, kNobody) == 0 &&
                             ::setresuid(kNobody, kNobody, kNobody) == 0;
        const char done = prepared && dropped && act() ? 1 : 0;
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &done, 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char done = 0;
    // If the child dies early, read returns 0 and this becomes false.
    m_succeeded = m_pid > 0 && ::read(ready[0], &done, 1) == 1 && done == 1;
    ::close(ready[0]);
}

OtherUser::~OtherUser() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

}  // namespace corvane::test
