#include "platform/MainLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

namespace corvane::platform {

int BlockTerminationSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    for (const int signal : kTerminationSignals) {
        sigaddset(&mask, signal);
    }
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    return ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
}

HeadlessMainLoop::HeadlessMainLoop(bool handleSignals) {
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (handleSignals) {
        m_signalFd = BlockTerminationSignals();
    }
}

HeadlessMainLoop::~HeadlessMainLoop() {
    if (m_signalFd >= 0) {
        ::close(m_signalFd);
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

void HeadlessMainLoop::Post(Task task) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        wake = m_tasks.empty();
        m_tasks.push_back(std::move(task));
    }
    if (wake) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

void HeadlessMainLoop::Quit() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void HeadlessMainLoop::RunPending() {
    for (;;) {
        Task task;
        {
            std::lock_guard lock(m_mutex);
            if (m_tasks.empty()) {
                return;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

int HeadlessMainLoop::Run(const Task& onTimer, std::chrono::milliseconds interval) {
    using Steady = std::chrono::steady_clock;
    auto nextTick = Steady::now() + interval;
    for (;;) {
        RunPending();
        {
            std::lock_guard lock(m_mutex);
            if (m_quit) {
                if (!m_tasks.empty()) {
                    continue;  // a task posted before Quit still runs
                }
                m_quit = false;
                return 0;
            }
        }
        const auto now = Steady::now();
        if (now >= nextTick) {
            if (onTimer) {
                onTimer();
            }
            nextTick = now + interval;
            continue;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now);
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_signalFd, POLLIN, 0}};
        const int count = m_signalFd >= 0 ? 2 : 1;
        const int ready = ::poll(fds, count, static_cast<int>(wait.count()) + 1);
        if (ready <= 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t value = 0;
            [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &value, sizeof value);
        }
        if (count == 2 && (fds[1].revents & POLLIN)) {
            signalfd_siginfo info{};
            if (::read(m_signalFd, &info, sizeof info) == sizeof info) {
                RunPending();
                return static_cast<int>(info.ssi_signo);
            }
        }
    }
}

}  // namespace corvane::platform
