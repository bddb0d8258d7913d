// Another local user, made real for tests that run as root: a child process that drops to
// "nobody", does what it is told, and then stays (holding whatever it holds: locks, bound
// sockets) until the test ends it.
#pragma once

#include <sys/types.h>

#include <functional>

namespace corvane::test {

class OtherUser {
  public:
    static constexpr uid_t kNobody = 65534;

    // prepare runs as root first (to enter a namespace, say); act runs as nobody. Neither may use
    // gtest assertions: they say whether they succeeded.
    explicit OtherUser(const std::function<bool()>& act,
                       const std::function<bool()>& prepare = nullptr);
    ~OtherUser();
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    // Whether prepare and act both succeeded.
    bool Succeeded() const { return m_succeeded; }

  private:
    pid_t m_pid = -1;
    bool m_succeeded = false;
};

}  // namespace corvane::test
