// Helpers for the tests of the producer engine against the fake log service: a configuration for the
// service's account, a recorder of send-result callbacks that tests wait on, and the engine
// environment around each test.
#pragma once

#include "fake_log_service.h"
#include "log_producer_client.h"
#include "log_producer_config.h"
#include "log_producer_manager.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qxtest {

// One call of the send-result callback.
struct send_result {
    std::string logstore;
    int code = 0;
    size_t raw_length = 0;
    size_t length = 0;
    bool has_request_id = false;
    std::string request_id;
    bool has_message = false;
    std::string message;
    bool has_bytes = false;
    std::chrono::steady_clock::time_point when;
};

// Collects callbacks from the engine's threads; tests wait on what arrived.
class send_results {
public:
    static void callback(const char* logstore, log_producer_result code, size_t raw_length, size_t length,
                         const char* request_id, const char* message, const unsigned char* bytes, void* user)
    {
        send_result r;
        r.logstore = logstore ? logstore : "";
        r.code = code;
        r.raw_length = raw_length;
        r.length = length;
        r.has_request_id = request_id != nullptr;
        r.request_id = request_id ? request_id : "";
        r.has_message = message != nullptr;
        r.message = message ? message : "";
        r.has_bytes = bytes != nullptr;
        r.when = std::chrono::steady_clock::now();
        auto* self = static_cast<send_results*>(user);
        std::function<void(const send_result&)> hook;
        {
            std::lock_guard<std::mutex> hold(self->m_mutex);
            self->m_results.push_back(r);
            hook = self->m_hook;
        }
        self->m_changed.notify_all();
        if (hook)
            hook(r);
    }

    // Called on the engine's thread after each result is recorded.
    void on_result(std::function<void(const send_result&)> hook)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_hook = std::move(hook);
    }

    // Waits until count results have arrived.
    bool wait_for_count(size_t count, int timeout_ms) const
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                                  [&] { return m_results.size() >= count; });
    }

    // Waits until a result with this code has arrived count times.
    bool wait_for_code(int code, int timeout_ms, size_t count = 1) const
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] {
            size_t n = 0;
            for (const auto& r : m_results)
                n += r.code == code ? 1 : 0;
            return n >= count;
        });
    }

    std::vector<send_result> all() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_results;
    }

    std::vector<int> codes() const
    {
        std::vector<int> out;
        for (const auto& r : all())
            out.push_back(r.code);
        return out;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<send_result> m_results;
    std::function<void(const send_result&)> m_hook;
};

// A valid configuration for the service's account, sending to it.
inline log_producer_config* make_config(const fake_log_service& service, int send_threads)
{
    log_producer_config* config = create_log_producer_config();
    log_producer_config_set_endpoint(config, service.endpoint().c_str());
    log_producer_config_set_project(config, service.account().project.c_str());
    log_producer_config_set_logstore(config, service.account().logstore.c_str());
    log_producer_config_set_access_id(config, service.account().access_key_id.c_str());
    log_producer_config_set_access_key(config, service.account().access_key_secret.c_str());
    log_producer_config_set_send_thread_count(config, send_threads);
    return config;
}

// The reporter's batching settings: 4 MiB / 4096 logs / 5 s, 64 MiB, three senders, source and six
// tags.
inline log_producer_config* make_reporter_config(const fake_log_service& service)
{
    log_producer_config* config = make_config(service, 3);
    log_producer_config_set_source(config, "zozeririz");
    log_producer_config_add_tag(config, "app_key", "61830475");
    log_producer_config_add_tag(config, "app_ver", "1.2.3.4");
    log_producer_config_add_tag(config, "sys_ver", "Debian 12");
    log_producer_config_add_tag(config, "roomid", "");
    log_producer_config_add_tag(config, "uid", "u-77");
    log_producer_config_add_tag(config, "utdid", "");
    log_producer_config_set_packet_log_bytes(config, 4194304);
    log_producer_config_set_packet_log_count(config, 4096);
    log_producer_config_set_packet_timeout(config, 5000);
    log_producer_config_set_max_buffer_limit(config, 67108864);
    return config;
}

// Adds one log of the given pairs with explicit lengths.
inline log_producer_result add_pairs(log_producer_client* client, const std::vector<std::string>& kv, int flush = 0)
{
    std::vector<char*> keys, values;
    std::vector<size_t> key_lens, value_lens;
    for (size_t i = 0; i + 1 < kv.size(); i += 2) {
        keys.push_back(const_cast<char*>(kv[i].data()));
        key_lens.push_back(kv[i].size());
        values.push_back(const_cast<char*>(kv[i + 1].data()));
        value_lens.push_back(kv[i + 1].size());
    }
    return log_producer_client_add_log_with_len(client, int32_t(keys.size()), keys.data(), key_lens.data(),
                                                values.data(), value_lens.data(), flush);
}

// The value of a group's tag, or "" when it has none.
inline std::string tag_value(const LogGroup& group, const std::string& key)
{
    for (const auto& tag : group.logtags())
        if (tag.key() == key)
            return tag.value();
    return "";
}

// The value of a log's content, or "" when it has none.
inline std::string content_value(const Log& log, const std::string& key)
{
    for (const auto& c : log.contents())
        if (c.key() == key)
            return c.value();
    return "";
}

// Runs each test inside an initialised engine environment with a running fake log service.
class producer_test : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(log_producer_env_init(), LOG_PRODUCER_OK);
        ASSERT_TRUE(service.start());
    }
    void TearDown() override
    {
        service.stop();
        log_producer_env_destroy();
    }

    fake_log_service service;
    send_results results;
};

// A manager of the test's own on a configuration for the fake service with the given number of
// senders, its results recorded. Tests that move the clocks use fake_wall (set g_fake_wall) and an
// engine time function; both are put back afterwards.
inline std::atomic<int64_t> g_fake_wall{0};
inline int64_t fake_wall() { return g_fake_wall.load(); }

class manager_test : public producer_test {
protected:
    explicit manager_test(int send_threads) : m_send_threads(send_threads) {}
    void SetUp() override
    {
        producer_test::SetUp();
        config = make_config(service, m_send_threads);
    }
    void TearDown() override
    {
        destroy_log_producer_manager(manager);
        destroy_log_producer_config(config);
        log_set_get_time_function(nullptr);
        platform::set_system_time_source(nullptr);
        producer_test::TearDown();
    }
    void start_manager()
    {
        manager = create_log_producer_manager(config);
        ASSERT_NE(manager, nullptr);
        manager->send_done_function = send_results::callback;
        manager->user_param = &results;
    }

    log_producer_config* config = nullptr;
    log_producer_manager* manager = nullptr;

private:
    int m_send_threads;
};

// Polls a condition that no event announces (the buffered total, which a sender reduces just after its
// callback) until it holds or timeout_ms has passed.
template <class Pred>
bool wait_until(Pred pred, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Milliseconds between two points.
inline long long ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

}  // namespace qxtest
