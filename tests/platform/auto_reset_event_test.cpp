#include "platform/auto_reset_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(AutoResetEventTest, SignalIsConsumedByOneWait)
{
    platform::auto_reset_event event;
    EXPECT_FALSE(event.wait(0));
    event.set();
    event.set();  // setting twice still wakes once
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.wait(10));
}

TEST(AutoResetEventTest, SetWakesExactlyOneOfTwoWaiters)
{
    platform::auto_reset_event event;
    std::atomic<int> woken{0};
    auto waiter = [&] {
        if (event.wait(platform::WAIT_INFINITE))
            ++woken;
    };
    std::thread a(waiter), b(waiter);
    event.set();
    while (woken.load() == 0)
        std::this_thread::yield();
    // The signal was consumed: a correct event never wakes the second waiter without a second set.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(woken.load(), 1);
    event.set();
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
}
