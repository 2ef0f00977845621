// The producer manager against the fake log service: queue sizes, the batching rules (count, bytes,
// age, flush flag), pack ids, the buffer limit, raw buffers, and destruction with its drain.
#include "capture_stdout.h"
#include "log_builder.h"
#include "log_engine_clock.h"
#include "log_producer_manager.h"
#include "log_producer_sender.h"
#include "platform/clock.h"
#include "producer_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qxtest::fake_log_service;
using qxtest::scripted_response;
using qxtest::send_results;

log_producer_result add(log_producer_manager* manager, const std::string& key, const std::string& value, int flush = 0)
{
    char* keys[] = {const_cast<char*>(key.data())};
    char* values[] = {const_cast<char*>(value.data())};
    size_t key_lens[] = {key.size()};
    size_t value_lens[] = {value.size()};
    return log_producer_manager_add_log(manager, 1, keys, key_lens, values, value_lens, flush);
}

class ManagerTest : public qxtest::manager_test {
protected:
    ManagerTest() : manager_test(1) {}
    // Destroys the manager now and returns how long that took.
    std::chrono::milliseconds destroy_now()
    {
        const auto start = std::chrono::steady_clock::now();
        destroy_log_producer_manager(manager);
        manager = nullptr;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
};

TEST_F(ManagerTest, QueueSizeIsDerivedAndClamped)
{
    const struct {
        int32_t log_queue_size;
        int64_t max_buffer_limit;
        int32_t packet_log_bytes;
        int32_t queue;
    } rows[] = {
        {0, 64 << 20, 3 << 20, 32},     // 21 + 10 = 31, raised to 32
        {0, 64 << 20, 4 << 20, 32},     // the reporter's settings
        {0, 64 << 20, 64 << 10, 1033},  // 1023 + 10
        {0, 64 << 20, 0, 102400},       // one group per byte: clamped
        {100, 64 << 20, 3 << 20, 100}, {200000, 64 << 20, 3 << 20, 102400},
        {1, 64 << 20, 3 << 20, 32},    {0, 2147483647, 2147483647, 32},  // no overflow at the largest values
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.queue);
        log_producer_config_set_log_queue_size(config, row.log_queue_size);
        log_producer_config_set_max_buffer_limit(config, row.max_buffer_limit);
        log_producer_config_set_packet_log_bytes(config, row.packet_log_bytes);
        start_manager();
        EXPECT_EQ(manager->ring_size, 2 * row.queue);
        destroy_now();
    }
    EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(ManagerTest, PacketLogCountOneSendsOneGroupPerLogWithConsecutivePackIds)
{
    log_producer_config_set_packet_log_count(config, 1);
    log_producer_config_add_tag(config, "app_key", "61830475");
    log_producer_config_set_topic(config, "events");
    start_manager();
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(add(manager, "seq", std::to_string(i)), LOG_PRODUCER_OK);
    ASSERT_TRUE(service.wait_for_groups(12, 20000));
    std::set<std::string> ids;
    std::set<std::string> seqs;
    for (const auto& g : service.groups()) {
        ASSERT_EQ(g.group.logs_size(), 1);
        seqs.insert(g.group.logs(0).contents(0).value());
        EXPECT_EQ(g.group.source(), "undefined");
        EXPECT_EQ(g.group.topic(), "events");
        ASSERT_EQ(g.group.logtags_size(), 2);
        EXPECT_EQ(g.group.logtags(0).key(), "app_key");
        EXPECT_EQ(g.group.logtags(1).key(), "__pack_id__");
        ids.insert(g.group.logtags(1).value());
    }
    EXPECT_EQ(seqs.size(), 12u);
    std::set<std::string> expected;
    for (int i = 0; i < 12; ++i) {
        char suffix[16];
        snprintf(suffix, sizeof suffix, "-%X", i);
        expected.insert(std::string(manager->pack_prefix) + suffix);
    }
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(log_str_len(manager->pack_prefix), 16u);
}

TEST_F(ManagerTest, FlushFlagClosesTheGroupAtOnce)
{
    log_producer_config_set_packet_timeout(config, 600000);  // the age rule never closes it
    start_manager();
    ASSERT_EQ(add(manager, "a", "1"), LOG_PRODUCER_OK);
    ASSERT_EQ(add(manager, "b", "2", 1), LOG_PRODUCER_OK);
    ASSERT_TRUE(service.wait_for_groups(1, 20000));
    EXPECT_EQ(service.groups()[0].group.logs_size(), 2);
    // Without the flag the next log stays open until destruction posts it.
    ASSERT_EQ(add(manager, "c", "3"), LOG_PRODUCER_OK);
    EXPECT_FALSE(service.wait_for_groups(2, 300));
    destroy_now();
    ASSERT_EQ(service.group_count(), 2u);
    EXPECT_EQ(service.groups()[1].group.logs(0).contents(0).key(), "c");
}

// A group is closed once packet_log_bytes is reached: every log of a 200-byte value adds 218 bytes to
// the 104 of an empty group, so the fifth log (1194 bytes) closes a group of a 1000-byte limit.
TEST_F(ManagerTest, PacketLogBytesClosesTheGroup)
{
    log_producer_config_set_packet_log_bytes(config, 1000);
    log_producer_config_set_packet_timeout(config, 600000);
    start_manager();
    const std::string value(200, 'v');
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(add(manager, "k", value), LOG_PRODUCER_OK);
    ASSERT_TRUE(service.wait_for_groups(1, 20000));
    EXPECT_EQ(service.groups()[0].group.logs_size(), 5);
    destroy_now();
    ASSERT_EQ(service.group_count(), 2u);
    EXPECT_EQ(service.groups()[1].group.logs_size(), 2);
}

// The age rule in whole seconds of the (injected) wall clock: with a 5000 ms timeout an add closes a
// group that is 5 seconds old; the flusher closes one that is more than 5 seconds old.
TEST_F(ManagerTest, OldGroupsAreClosedByTheFlusherAndByAnAdd)
{
    const int64_t start = int64_t(time(nullptr));
    qxtest::g_fake_wall = start;
    platform::set_system_time_source(qxtest::fake_wall);
    log_producer_config_set_packet_timeout(config, 5000);
    start_manager();

    ASSERT_EQ(add(manager, "n", "1"), LOG_PRODUCER_OK);
    qxtest::g_fake_wall = start + 5;
    EXPECT_FALSE(service.wait_for_groups(1, 400));  // the flusher keeps a 5-second-old group open
    qxtest::g_fake_wall = start + 6;
    ASSERT_TRUE(service.wait_for_groups(1, 10000));  // ... and closes it once 6 seconds have passed
    EXPECT_EQ(service.groups()[0].group.logs_size(), 1);

    ASSERT_EQ(add(manager, "n", "2"), LOG_PRODUCER_OK);
    qxtest::g_fake_wall = start + 10;
    ASSERT_EQ(add(manager, "n", "3"), LOG_PRODUCER_OK);  // 4 seconds old: stays open
    qxtest::g_fake_wall = start + 11;
    ASSERT_EQ(add(manager, "n", "4"), LOG_PRODUCER_OK);  // 5 seconds old: this add closes it
    ASSERT_TRUE(service.wait_for_groups(2, 10000));
    EXPECT_EQ(service.groups()[1].group.logs_size(), 3);
}

// Above max_buffer_limit every add is refused until the sends complete.
TEST_F(ManagerTest, AddsAreDroppedWhileTheBufferedTotalIsAboveTheLimit)
{
    log_producer_config_set_max_buffer_limit(config, 10);  // below one compressed log
    log_producer_config_set_packet_log_count(config, 1);
    start_manager();
    service.script(scripted_response::delayed(3000));  // keeps the first record buffered
    ASSERT_EQ(add(manager, "first", "1"), LOG_PRODUCER_OK);
    // While the flusher serializes a group, the total counts neither the group nor its body yet; once
    // the body is posted it is counted until the answer.
    ASSERT_TRUE(service.wait_for_arrivals(1, 20000));
    EXPECT_GT(manager->total_buffer_size.load(), 10u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(add(manager, "refused", std::to_string(i)), LOG_PRODUCER_ERR_DROP);
    // The sender takes the body off the total just after its callback.
    ASSERT_TRUE(qxtest::wait_until([&] { return manager->total_buffer_size.load() == 0; }, 20000));
    EXPECT_EQ(results.codes(), std::vector<int>{LOG_PRODUCER_OK});
    EXPECT_EQ(add(manager, "again", "2"), LOG_PRODUCER_OK);
    ASSERT_TRUE(service.wait_for_groups(2, 20000));
    for (const auto& g : service.groups())
        EXPECT_NE(g.group.logs(0).contents(0).key(), "refused");
}

// A serialized body handed in whole: with a pool it goes through the sender queue, without one it is
// sent before the call returns; either way the total is back to 0 once it is sent.
TEST_F(ManagerTest, RawBuffersAreSentAsGiven)
{
    log_group_builder* b = log_group_create();
    const char* keys[] = {"raw"};
    const char* values[] = {"buffer"};
    const size_t key_lens[] = {3};
    const size_t value_lens[] = {6};
    log_group_add_log(b, uint32_t(time(nullptr)), 1, keys, key_lens, values, value_lens);
    log_buffer* body = log_group_serialize_lz4(b);
    log_group_destroy(b);

    for (int threads : {1, 0}) {
        SCOPED_TRACE(threads);
        log_producer_config_set_send_thread_count(config, threads);
        destroy_now();
        start_manager();
        service.clear_records();
        ASSERT_EQ(log_producer_manager_add_raw_buffer(manager, size_t(body->raw_length), size_t(body->length),
                                                      body->data),
                  LOG_PRODUCER_OK);
        if (threads == 0) {
            EXPECT_EQ(service.group_count(), 1u);  // sent before the call returned
        }
        ASSERT_TRUE(service.wait_for_groups(1, 20000));
        EXPECT_EQ(service.groups()[0].body,
                  std::string(reinterpret_cast<const char*>(body->data), size_t(body->length)));
        ASSERT_TRUE(results.wait_for_code(LOG_PRODUCER_OK, 20000, threads == 1 ? 1 : 2));
        EXPECT_TRUE(qxtest::wait_until([&] { return manager->total_buffer_size.load() == 0; }, 20000));
    }
    log_buffer_free(body);
}

TEST_F(ManagerTest, RawBuffersBeyondAFullSenderQueueAreDropped)
{
    log_producer_config_set_log_queue_size(config, 1);  // Q = 32: the sender queue holds 64
    start_manager();
    const unsigned char bytes[] = {1, 2, 3, 4};
    service.script(scripted_response::delayed(3000));  // the one sender stays busy with the first
    ASSERT_EQ(log_producer_manager_add_raw_buffer(manager, 10, sizeof bytes, bytes), LOG_PRODUCER_OK);
    ASSERT_TRUE(service.wait_for_arrivals(1, 20000));
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(log_producer_manager_add_raw_buffer(manager, 10, sizeof bytes, bytes), LOG_PRODUCER_OK) << i;
    EXPECT_EQ(log_producer_manager_add_raw_buffer(manager, 10, sizeof bytes, bytes), LOG_PRODUCER_ERR_DROP);
    EXPECT_EQ(manager->total_buffer_size.load(), 65u * sizeof bytes);
    destroy_now();
    // Every accepted record ended exactly once: discarded by the service (its body is no LogGroup),
    // or ended by the shutdown.
    const auto all = results.all();
    size_t ended = 0;
    for (const auto& r : all)
        ended += (r.code == LOG_PRODUCER_ERR_DROP || r.code == LOG_PRODUCER_ERR_SEND_EXIT_BUFFERED) ? 1 : 0;
    EXPECT_EQ(ended, 65u);
}

TEST_F(ManagerTest, DestroyPostsTheOpenGroupWithinTheDrainTime)
{
    log_producer_config_set_packet_timeout(config, 600000);
    start_manager();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(add(manager, "open", std::to_string(i)), LOG_PRODUCER_OK);
    EXPECT_EQ(service.group_count(), 0u);
    const auto took = destroy_now();
    ASSERT_EQ(service.group_count(), 1u);
    EXPECT_EQ(service.groups()[0].group.logs_size(), 3);
    EXPECT_EQ(results.codes(), std::vector<int>{LOG_PRODUCER_OK});
    EXPECT_LT(took, 2000ms);
}

// Without a pool the flusher sends; when it cannot get rid of its record, the ring and the
// closed-group queue fill up, adds are refused, and destruction still ends in time, reports every
// accepted group with the shutdown's code and frees all (the leak check of the sanitizer build watches
// the last part).
TEST_F(ManagerTest, DestroyFreesWhatCouldNotBeSent)
{
    fake_log_service gone;
    ASSERT_TRUE(gone.start());
    log_producer_config_set_endpoint(config, gone.endpoint().c_str());
    gone.stop();
    log_producer_config_set_send_thread_count(config, 0);
    log_producer_config_set_packet_log_count(config, 1);
    start_manager();
    int refused = 0;
    for (int i = 0; i < 150; ++i)
        refused += add(manager, "seq", std::to_string(i)) == LOG_PRODUCER_ERR_DROP ? 1 : 0;
    ASSERT_TRUE(results.wait_for_code(LOG_PRODUCER_ERR_SEND_NETWORK, 20000));
    // The ring (64) and the closed-group queue (32) beside the record being sent hold 97 at most.
    EXPECT_GE(refused, 150 - 97);
    const auto took = destroy_now();
    EXPECT_LT(took, 6000ms);
    // One log per group: every accepted log is reported once, whether it was being sent, in the ring
    // or in the closed-group queue.
    const auto codes = results.codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), LOG_PRODUCER_ERR_SEND_EXIT_BUFFERED), 150 - refused);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), LOG_PRODUCER_ERR_SEND_NETWORK) +
                  std::count(codes.begin(), codes.end(), LOG_PRODUCER_ERR_SEND_EXIT_BUFFERED),
              std::ptrdiff_t(codes.size()));
}

// A group the flusher cannot serialize (here: one without logs) is reported and dropped.
TEST_F(ManagerTest, AGroupThatCannotBeSerializedIsReported)
{
    start_manager();
    const std::string out = qxtest::capture_stdout([&] {
        {
            std::lock_guard<std::mutex> hold(manager->lock);
            manager->groups_pushed += 1;
            ASSERT_EQ(log_queue_push(manager->loggroup_queue, log_group_create()), 0);
        }
        manager->trigger->set();
        // The ERROR line is written before the callback is called.
        ASSERT_TRUE(results.wait_for_count(1, 10000));
    });
    EXPECT_NE(out.find("[ERROR] "), std::string::npos);
    EXPECT_NE(out.find("serialize loggroup to proto buf with lz4 failed\n"), std::string::npos) << out;
    const auto all = results.all();
    EXPECT_EQ(all[0].code, LOG_PRODUCER_ERR_DROP);
    // The group's size once the flusher added the source "undefined" (11 bytes) and the pack id tag
    // "__pack_id__" = 16 hexadecimal characters, "-0" (35 bytes) to the 104 of an empty group.
    EXPECT_EQ(all[0].raw_length, size_t(LOG_GROUP_BASE_SIZE) + 11 + 35);
    EXPECT_EQ(all[0].length, 0u);
    EXPECT_FALSE(all[0].has_request_id);
    EXPECT_FALSE(all[0].has_bytes);
    EXPECT_EQ(all[0].message, "serialize loggroup to proto buf with lz4 failed");
    destroy_now();
    EXPECT_EQ(service.request_count(), 0u);
}

// When the closed-group queue has filled up while a group was open, closing that group fails: it is
// dropped with an ERROR line and the add returns LOG_PRODUCER_ERR_DROP.
TEST_F(ManagerTest, AGroupThatCannotBePushedIsDropped)
{
    log_producer_config_set_send_thread_count(config, 0);
    log_producer_config_set_packet_log_count(config, 2);
    start_manager();
    // The flusher sends on its own thread: held by a slow answer, it takes no closed groups.
    service.script(scripted_response::delayed(60000));
    ASSERT_EQ(add(manager, "hold", "1", 1), LOG_PRODUCER_OK);
    ASSERT_TRUE(service.wait_for_arrivals(1, 20000));

    ASSERT_EQ(add(manager, "open", "1"), LOG_PRODUCER_OK);
    std::vector<log_group_builder*> fillers;
    while (!log_queue_is_full(manager->loggroup_queue)) {
        fillers.push_back(log_group_create());
        manager->groups_pushed += 1;
        ASSERT_EQ(log_queue_push(manager->loggroup_queue, fillers.back()), 0);
    }
    log_producer_result second = LOG_PRODUCER_OK;
    const std::string out = qxtest::capture_stdout([&] { second = add(manager, "open", "2"); });
    EXPECT_EQ(second, LOG_PRODUCER_ERR_DROP);
    EXPECT_NE(out.find("[ERROR] "), std::string::npos);
    EXPECT_NE(out.find("try push loggroup to flusher failed, force drop this log group, error code : -1\n"),
              std::string::npos)
        << out;
    // The queue is still full: no new group can be opened.
    EXPECT_EQ(add(manager, "open", "3"), LOG_PRODUCER_ERR_DROP);
    EXPECT_EQ(manager->builder, nullptr);
    service.stop();  // ends the slow answer
    destroy_now();   // frees the queued groups
}

}  // namespace
