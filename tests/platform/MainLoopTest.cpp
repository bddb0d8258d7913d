/*
 * Runs HeadlessMainLoop on the test's own thread while other threads post tasks, ask it to quit or
 * send the process a signal. Run blocks there, and its return value tells what ended it: 0 after
 * Quit, the signal's number after a signal. Results shared with a helper thread are checked once
 * Run has returned and that thread is joined.
 */
#include "platform/MainLoop.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(HeadlessMainLoop, PostedTasksRunInPostingOrderOnTheRunThread) {
    HeadlessMainLoop loop(false);
    constexpr int kTasks = 2000;
    std::vector<int> ran;  // touched by the run thread only
    std::vector<std::thread::id> threads;

    loop.Post([&] { ran.push_back(-1); });  // posted before Run
    std::thread poster([&] {
        for (int i = 0; i < kTasks; ++i) {
            loop.Post([&ran, &threads, i] {
                ran.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
        // Quit is itself the last task in the queue, so it is asked for on the run thread, after
        // the numbered tasks before it.
        loop.Post([&] { loop.Quit(); });
    });
    EXPECT_EQ(loop.Run(nullptr), 0);
    poster.join();

    ASSERT_EQ(ran.size(), static_cast<std::size_t>(kTasks + 1));
    // ran[0] is the -1 posted before Run, so entry i holds i - 1: ran[1] is 0 and ran[2000] is
    // 1999.
    for (int i = 0; i <= kTasks; ++i) {
        EXPECT_EQ(ran[static_cast<std::size_t>(i)], i - 1);
    }
    for (const auto& id : threads) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
}

TEST(HeadlessMainLoop, TimerTicksEveryIntervalUntilQuit) {
    HeadlessMainLoop loop(false);
    int ticks = 0;
    const auto start = std::chrono::steady_clock::now();

    const int result = loop.Run(
        [&] {
            if (++ticks == 5) {
                loop.Quit();
            }
        },
        10ms);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(ticks, 5);
    // Five ticks take 50 ms only if the first one also waits a full interval; a tick on entry
    // would end the run after about 40 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(HeadlessMainLoop, QuitFromAnotherThreadEndsRunWithZero) {
    HeadlessMainLoop loop(false);
    std::atomic<int> ticks = 0;
    std::thread quitter([&] {
        std::this_thread::sleep_for(30ms);
        loop.Quit();
    });

    // The interval of an hour cannot pass during the test, so a tick here would mean one fired
    // early.
    EXPECT_EQ(loop.Run([&] { ++ticks; }, 1h), 0);
    quitter.join();
    EXPECT_EQ(ticks, 0);
}

TEST(HeadlessMainLoop, TasksPendingWhenQuitIsAskedStillRun) {
    HeadlessMainLoop loop(false);
    std::vector<int> ran;
    for (int i = 0; i < 3; ++i) {
        loop.Post([&ran, i] { ran.push_back(i); });
    }
    // Quit comes before Run here, so the request has to be remembered until the loop starts, and
    // must not discard the queue.
    loop.Quit();

    EXPECT_EQ(loop.Run(nullptr), 0);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST(HeadlessMainLoop, SignalToTheProcessEndsRunWithTheSignalNumber) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        sigset_t before;
        // With no new set given, this only reads the mask. It is put back after the loop is gone,
        // so SIGINT starts from the same mask as SIGTERM.
        ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
        int result = -1;
        bool ranTask = false;
        {
            // The loop blocks the signals in this thread; the sender, started afterwards,
            // inherits that mask, so the signal can only be taken through the loop.
            HeadlessMainLoop loop(true);
            loop.Post([&] { ranTask = true; });
            std::thread sender([signal] {
                std::this_thread::sleep_for(20ms);
                ::kill(::getpid(), signal);
            });
            result = loop.Run(nullptr, 1h);
            sender.join();
        }
        ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
        EXPECT_EQ(result, signal);
        EXPECT_TRUE(ranTask);
    }
}

}  // namespace
}  // namespace corvane::platform
