/*
 * Checks that a set event stays set until it is reset, and that setting it releases a waiter in
 * another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Event.h"

using namespace std::chrono_literals;
using corvane::platform::Event;

TEST(Event, WaitTimesOutWhenNotSetAndReturnsAtOnceWhenSet) {
    Event event("Pause:1");
    EXPECT_FALSE(event.Wait(20ms));
    event.Set();
    EXPECT_TRUE(event.Wait(0ms));
    EXPECT_TRUE(event.Wait(10s));  // manual reset: stays set
    event.Reset();
    EXPECT_FALSE(event.IsSet());
}

TEST(Event, SetFromAnotherThreadWakesTheWaiter) {
    Event event;
    std::atomic<bool> woke = false;
    std::thread waiter([&] {
        event.Wait();
        woke = true;
    });
    // Gives the waiter time to block; if it is late, Wait still returns because the event stays
    // set.
    std::this_thread::sleep_for(10ms);
    event.Set();
    waiter.join();
    EXPECT_TRUE(woke);
}
