#include "log_producer_client.h"

#include "engine_log.h"
#include "log_api.h"
#include "log_engine_clock.h"
#include "log_producer_manager.h"
#include "log_producer_sender.h"

#include <atomic>
#include <mutex>
#include <new>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <thread>
#include <vector>

struct producer_client_private {
    log_producer_manager* producer_manager;
    log_producer_config* producer_config;
};

struct log_producer_client {
    std::atomic<int32_t> valid_flag{0};  // 1 while the producer lives, 0 from the start of its release
    // Calls inside the client that passed the valid flag; the release waits for them to leave before
    // it takes the manager down, so that an add racing it is either refused or in the manager in time.
    std::atomic<int32_t> callers{0};
    producer_client_private* private_data = nullptr;
};

struct log_producer {
    log_producer_client* root_client;
};

namespace {

// The environment: one per process.
struct producer_env {
    std::mutex lock;
    int32_t initialised = 0;
    log_producer_result result = LOG_PRODUCER_OK;  // of the first initialisation
};

producer_env g_env;

// Holds a client's manager for one call: null when the client is missing or its release has begun.
// Entering counts the caller before it tests the flag, and the release clears the flag before it
// waits for the count to fall to zero (both sequentially consistent), so either the caller sees the
// flag cleared or the release sees the caller and waits.
class client_call {
public:
    explicit client_call(log_producer_client* client) : m_client(client)
    {
        if (!client)
            return;
        client->callers.fetch_add(1);
        if (client->valid_flag.load() != 0) {
            m_manager = client->private_data->producer_manager;
        } else {
            client->callers.fetch_sub(1);
            m_client = nullptr;
        }
    }
    ~client_call() { leave(); }
    client_call(const client_call&) = delete;
    client_call& operator=(const client_call&) = delete;

    log_producer_manager* manager() const { return m_manager; }
    // After this the client may be released at any moment: touch neither it nor the manager's state
    // other than through a record that the manager waits for.
    void leave()
    {
        if (m_client && m_manager)
            m_client->callers.fetch_sub(1);
        m_client = nullptr;
        m_manager = nullptr;
    }

private:
    log_producer_client* m_client;
    log_producer_manager* m_manager = nullptr;
};

// Released clients are kept, invalid, for the life of the process rather than freed: a caller racing
// the release may still reach one after destroy_log_producer has returned, and must find it refusing
// (LOG_PRODUCER_ERR_INVALID) rather than freed memory. One small record per producer ever released.
std::mutex g_released_lock;
std::vector<log_producer_client*>* g_released_clients = nullptr;

void retire_client(log_producer_client* client)
{
    std::lock_guard<std::mutex> hold(g_released_lock);
    if (!g_released_clients)
        g_released_clients = new (std::nothrow) std::vector<log_producer_client*>;
    if (g_released_clients)
        g_released_clients->push_back(client);  // may fail only when memory is short: then it leaks
}

// A few pairs fit on the stack; more are measured into heap arrays.
const int32_t kStackPairs = 16;

}  // namespace

log_producer_result log_producer_env_init(void)
{
    std::lock_guard<std::mutex> hold(g_env.lock);
    if (g_env.initialised)
        return g_env.result;
    g_env.initialised = 1;
    log_engine_clock_init();
    g_env.result = log_api_init() == 0 ? LOG_PRODUCER_OK : LOG_PRODUCER_ERR_INVALID;
    return g_env.result;
}

void log_producer_env_destroy(void)
{
    std::lock_guard<std::mutex> hold(g_env.lock);
    if (!g_env.initialised)
        return;
    g_env.initialised = 0;
    log_engine_clock_release();
    log_api_cleanup();
}

log_producer* create_log_producer(log_producer_config* config, on_log_producer_send_done_function callback,
                                  void* user_param)
{
    if (!log_producer_config_is_valid(config))
        return nullptr;
    log_producer* producer = static_cast<log_producer*>(malloc(sizeof(log_producer)));
    log_producer_client* client = new (std::nothrow) log_producer_client;
    producer_client_private* private_data =
        static_cast<producer_client_private*>(malloc(sizeof(producer_client_private)));
    log_producer_manager* manager = producer && client && private_data ? create_log_producer_manager(config) : nullptr;
    if (!manager) {
        // Whatever part was made goes, on this one path.
        free(producer);
        delete client;
        free(private_data);
        return nullptr;
    }
    manager->send_done_function = callback;
    manager->user_param = user_param;
    private_data->producer_manager = manager;
    private_data->producer_config = config;
    client->private_data = private_data;
    engine_debug_log("create producer client success, config : %s", config->logstore);
    client->valid_flag.store(1);
    producer->root_client = client;
    return producer;
}

void destroy_log_producer(log_producer* producer)
{
    if (!producer)
        return;
    log_producer_client* client = producer->root_client;
    client->valid_flag.store(0);
    // Calls that passed the flag are inside the manager for a few microseconds at most (a raw buffer
    // sent on its caller's thread leaves first and is waited for by the manager).
    while (client->callers.load() != 0)
        std::this_thread::yield();
    destroy_log_producer_manager(client->private_data->producer_manager);
    destroy_log_producer_config(client->private_data->producer_config);
    free(client->private_data);
    client->private_data = nullptr;
    retire_client(client);
    free(producer);
}

log_producer_client* get_log_producer_client(log_producer* producer)
{
    return producer ? producer->root_client : nullptr;
}

log_producer_result log_producer_client_add_log(log_producer_client* client, int32_t kv_count, ...)
{
    client_call call(client);
    log_producer_manager* manager = call.manager();
    if (!manager)
        return LOG_PRODUCER_ERR_INVALID;
    const int32_t pairs = kv_count > 0 ? kv_count / 2 : 0;

    char* stack_keys[kStackPairs];
    char* stack_values[kStackPairs];
    size_t stack_key_lens[kStackPairs];
    size_t stack_value_lens[kStackPairs];
    char** keys = stack_keys;
    char** values = stack_values;
    size_t* key_lens = stack_key_lens;
    size_t* value_lens = stack_value_lens;
    if (pairs > kStackPairs) {
        keys = static_cast<char**>(malloc(sizeof(char*) * size_t(pairs)));
        values = static_cast<char**>(malloc(sizeof(char*) * size_t(pairs)));
        key_lens = static_cast<size_t*>(malloc(sizeof(size_t) * size_t(pairs)));
        value_lens = static_cast<size_t*>(malloc(sizeof(size_t) * size_t(pairs)));
    }
    log_producer_result result = LOG_PRODUCER_ERR_DROP;
    if (keys && values && key_lens && value_lens) {
        va_list args;
        va_start(args, kv_count);
        for (int32_t i = 0; i < pairs; ++i) {
            // A null string is taken as an empty one.
            keys[i] = va_arg(args, char*);
            key_lens[i] = keys[i] ? strlen(keys[i]) : 0;
            values[i] = va_arg(args, char*);
            value_lens[i] = values[i] ? strlen(values[i]) : 0;
        }
        va_end(args);
        result = log_producer_manager_add_log(manager, pairs, keys, key_lens, values, value_lens, 0);
    }
    if (keys != stack_keys) {
        free(keys);
        free(values);
        free(key_lens);
        free(value_lens);
    }
    return result;
}

log_producer_result log_producer_client_add_log_with_len(log_producer_client* client, int32_t pair_count, char** keys,
                                                         size_t* key_lens, char** values, size_t* value_lens, int flush)
{
    client_call call(client);
    log_producer_manager* manager = call.manager();
    if (!manager)
        return LOG_PRODUCER_ERR_INVALID;
    return log_producer_manager_add_log(manager, pair_count, keys, key_lens, values, value_lens, flush);
}

log_producer_result log_producer_client_add_log_with_len_time(log_producer_client* client, uint32_t time_sec,
                                                              int32_t pair_count, char** keys, size_t* key_lens,
                                                              char** values, size_t* value_lens, int flush)
{
    client_call call(client);
    log_producer_manager* manager = call.manager();
    if (!manager)
        return LOG_PRODUCER_ERR_INVALID;
    return log_producer_manager_add_log_with_time(manager, time_sec, pair_count, keys, key_lens, values, value_lens,
                                                  flush);
}

log_producer_result log_producer_client_add_raw_log_buffer(log_producer_client* client, size_t log_bytes,
                                                           size_t compressed_bytes, const unsigned char* raw_buffer)
{
    client_call call(client);
    log_producer_manager* manager = call.manager();
    if (!manager || !raw_buffer)
        return LOG_PRODUCER_ERR_INVALID;
    log_send_param* send_here = nullptr;
    const log_producer_result result =
        log_producer_manager_submit_raw_buffer(manager, log_bytes, compressed_bytes, raw_buffer, &send_here);
    // Without a pool the record is sent here, outside the call, so that a release does not wait for the
    // transfer: it aborts it and waits only for the record to end.
    call.leave();
    if (send_here)
        log_producer_send_fun(send_here);
    return result;
}

void log_producer_client_network_recover(log_producer_client* client)
{
    client_call call(client);
    log_producer_manager* manager = call.manager();
    if (!manager)
        return;
    manager->network_recover.fetch_add(1);
    log_producer_manager_wake_senders(manager);
}
