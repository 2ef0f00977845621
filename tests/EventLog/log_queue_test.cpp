/*
 * Tests the bounded log queue: first-in-first-out order and refusal when full across repeated
 * wrap-around, a timed blocking pop that ends on a push or gives up when empty, and concurrent
 * pushes and pops that must neither lose nor repeat an item. Items are addresses, and tests
 * compare popped pointers with pushed ones. Each test creates its own queue and destroys it.
 */
#include "log_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Only the addresses are used, as distinct items; the ints are never read.
int g_items[64];

TEST(LogQueueTest, FirstInFirstOutAcrossManyWrapsAndRefusesWhenFull)
{
    log_queue* q = log_queue_create(3);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(log_queue_pop(q), nullptr);
    // Counts of pushes and pops; modulo 64 picks the item, so each pop must return the item pushed
    // at the same count. Each round pushes four and pops four.
    int next_in = 0, next_out = 0;
    // Ten rounds of fill, overflow, drain: positions wrap around the ring again and again.
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(log_queue_push(q, &g_items[next_in++ % 64]), 0);
        EXPECT_EQ(log_queue_size(q), 3);
        EXPECT_EQ(log_queue_is_full(q), 1);
        // A push onto a full queue returns -1 and leaves the size at 3.
        EXPECT_EQ(log_queue_push(q, &g_items[63]), -1);
        EXPECT_EQ(log_queue_size(q), 3);
        ASSERT_EQ(log_queue_pop(q), &g_items[next_out++ % 64]);
        EXPECT_EQ(log_queue_is_full(q), 0);
        // Refills to three after one pop, so the drain below pops three items in order.
        ASSERT_EQ(log_queue_push(q, &g_items[next_in++ % 64]), 0);
        while (log_queue_size(q) > 0)
            ASSERT_EQ(log_queue_pop(q), &g_items[next_out++ % 64]);
        EXPECT_EQ(log_queue_pop(q), nullptr);
    }
    log_queue_destroy(q);
}

TEST(LogQueueTest, PopWaitReturnsAnItemPushedWhileWaiting)
{
    log_queue* q = log_queue_create(4);
    std::atomic<void*> got{nullptr};
    std::thread waiter([&] { got = log_queue_pop_wait(q, 60000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // most likely waiting by now
    ASSERT_EQ(log_queue_push(q, &g_items[1]), 0);
    waiter.join();  // a minute-long wait ends with the push, not with its time-out
    EXPECT_EQ(got.load(), &g_items[1]);
    log_queue_destroy(q);
}

TEST(LogQueueTest, PopWaitOnAnEmptyQueueGivesUpAfterItsTime)
{
    log_queue* q = log_queue_create(4);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(log_queue_pop_wait(q, 50), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    // An item already there is returned at once.
    ASSERT_EQ(log_queue_push(q, &g_items[2]), 0);
    EXPECT_EQ(log_queue_pop_wait(q, 60000), &g_items[2]);
    log_queue_destroy(q);
}

TEST(LogQueueTest, ConcurrentProducersAndConsumersLoseAndDuplicateNothing)
{
    const int kProducers = 3, kPerProducer = 5000;
    log_queue* q = log_queue_create(16);
    std::vector<int> values(kProducers * kPerProducer);
    std::vector<std::atomic<int>> seen(values.size());
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                int* item = &values[size_t(p * kPerProducer + i)];
                // A full queue refuses the push; with capacity 16 against 15000 items, producers
                // retry often.
                while (log_queue_push(q, item) != 0)
                    std::this_thread::yield();
            }
        });
    for (int c = 0; c < 2; ++c)
        threads.emplace_back([&] {
            // The 5 ms waits let consumers recheck the total and stop once all 15000 items are
            // taken.
            while (taken.load() < int(values.size()))
                if (void* item = log_queue_pop_wait(q, 5)) {
                    // The pointer's offset into values gives its slot; every slot must be counted
                    // exactly once.
                    seen[size_t(static_cast<int*>(item) - values.data())].fetch_add(1);
                    taken.fetch_add(1);
                }
        });
    for (auto& t : threads)
        t.join();
    for (size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i].load(), 1) << i;
    EXPECT_EQ(log_queue_size(q), 0);
    log_queue_destroy(q);
}

}  // namespace
