#include "log_producer_manager.h"

#include "engine_log.h"
#include "log_engine_clock.h"
#include "log_producer_sender.h"
#include "platform/clock.h"

#include <chrono>
#include <new>
#include <pthread.h>
#include <system_error>
#include <stdlib.h>
#include <string.h>

namespace {

int32_t system_time() { return int32_t(platform::get_system_time()); }

std::atomic<int32_t> g_thread_start_limit{-1};

// Starts one of the manager's threads under a name that tools (and tests) can see; throws
// std::system_error when it cannot be started.
template <class Body>
std::thread start_thread(int32_t index, const char* name, Body body, log_producer_manager* manager)
{
    const int32_t limit = g_thread_start_limit.load();
    if (limit >= 0 && index >= limit)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread thread(body, manager);
#if defined(__linux__)
    pthread_setname_np(thread.native_handle(), name);
#else
    (void)name;
#endif
    return thread;
}

// Capacity of the closed-group queue: the configured size, or enough groups of packet_log_bytes to fill
// max_buffer_limit plus ten; within [LOG_PRODUCER_QUEUE_MIN, LOG_PRODUCER_QUEUE_MAX].
int32_t queue_size(const log_producer_config* config)
{
    int64_t size = config->log_queue_size;
    if (size < 1)
        size = int64_t(config->max_buffer_limit) / (int64_t(config->packet_log_bytes) + 1) + 10;
    if (size < LOG_PRODUCER_QUEUE_MIN)
        size = LOG_PRODUCER_QUEUE_MIN;
    if (size > LOG_PRODUCER_QUEUE_MAX)
        size = LOG_PRODUCER_QUEUE_MAX;
    return int32_t(size);
}

void set_trigger(log_producer_manager* manager)
{
    if (manager->trigger)
        manager->trigger->set();
}

// Pushes a closed group towards the flusher, counting it first so that the drain never misses it.
// Called with the manager's lock held.
int push_group(log_producer_manager* manager, log_group_builder* builder)
{
    manager->groups_pushed.fetch_add(1);
    const int status = log_queue_push(manager->loggroup_queue, builder);
    if (status != 0)
        manager->groups_pushed.fetch_sub(1);
    return status;
}

void add_to_total(log_producer_manager* manager, uint64_t bytes)
{
    manager->total_buffer_size.store(manager->total_buffer_size.load() + uint32_t(bytes));
}

// The flusher closes an open group that has outlived packet_timeout.
void _try_flush_loggroup(log_producer_manager* manager)
{
    const int32_t now = system_time();
    manager->lock.lock();
    log_group_builder* builder = manager->builder;
    if (!builder || !(manager->config->packet_timeout / 1000 < now - manager->builder_start)) {
        manager->lock.unlock();
        return;
    }
    manager->builder = nullptr;
    manager->lock.unlock();

    const int status = push_group(manager, builder);
    engine_debug_log("try push loggroup to flusher, size : %d, status : %d", int(builder->size), status);
    if (status != 0) {
        engine_error_log("try push loggroup to flusher failed, force drop this log group, error code : %d", status);
        if (manager->send_done_function)
            manager->send_done_function(manager->config->logstore, LOG_PRODUCER_ERR_DROP, size_t(builder->size), 0,
                                        nullptr, "try push loggroup to flusher failed, force drop this log group",
                                        nullptr, manager->user_param);
        log_group_destroy(builder);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(manager->lock);
        add_to_total(manager, builder->size);
    }
    set_trigger(manager);
}

// Closes the open group at destruction; when it cannot be pushed it stays open until the end.
void _push_last_loggroup(log_producer_manager* manager)
{
    std::lock_guard<std::mutex> hold(manager->lock);
    log_group_builder* builder = manager->builder;
    if (!builder)
        return;
    manager->builder = nullptr;
    engine_debug_log("try push loggroup to flusher, size : %d, log size %d", int(builder->size),
                     int(builder->group->logs.used));
    const int status = push_group(manager, builder);
    if (status != 0) {
        // Kept as the open group: it is reported with the shutdown's code once the threads have ended.
        engine_error_log("try push loggroup to flusher failed, force drop this log group, error code : %d", status);
        manager->builder = builder;
        return;
    }
    add_to_total(manager, builder->size);
    set_trigger(manager);
}

// Adds the group-wide fields and serializes the group into a send record, counted as made; frees the
// group. A group that cannot be serialized is reported and dropped (null).
log_send_param* make_send_record(log_producer_manager* manager, log_group_builder* builder)
{
    log_producer_config* config = manager->config;
    log_producer_manager_release_bytes(manager, builder->size);
    for (int32_t i = 0; i < config->tag_count; ++i)
        log_group_add_tag(builder, config->tags[i].key, log_str_len(config->tags[i].key), config->tags[i].value,
                          log_str_len(config->tags[i].value));
    if (config->topic)
        log_group_set_topic(builder, config->topic, log_str_len(config->topic));
    log_group_set_source(builder, manager->source, log_str_len(manager->source));
    log_group_add_pack_id(builder, manager->pack_prefix, manager->pack_index++);

    log_buffer* buffer =
        config->compress_type == 1 ? log_group_serialize_lz4(builder) : log_group_serialize_raw(builder);
    log_send_param* param =
        buffer ? create_log_producer_send_param(config, manager, buffer, builder->created) : nullptr;
    if (param) {
        uint32_t total;
        {
            std::lock_guard<std::mutex> hold(manager->lock);
            add_to_total(manager, buffer->length);
            total = manager->total_buffer_size.load();
        }
        engine_debug_log("push loggroup to sender, config %s, loggroup size %d, lz4 size %d, now buffer size %d",
                         config->logstore, int(buffer->raw_length), int(buffer->length), int(total));
        manager->records_made.fetch_add(1);
    } else {
        log_buffer_free(buffer);
        engine_error_log("serialize loggroup to proto buf with lz4 failed");
        if (manager->send_done_function)
            manager->send_done_function(config->logstore, LOG_PRODUCER_ERR_DROP, size_t(builder->size), 0, nullptr,
                                        "serialize loggroup to proto buf with lz4 failed", nullptr,
                                        manager->user_param);
    }
    log_group_destroy(builder);
    return param;
}

// Turns a closed group into a send record and puts it into the ring.
void flush_group(log_producer_manager* manager, log_group_builder* builder)
{
    if (log_send_param* param = make_send_record(manager, builder)) {
        const int64_t produced = manager->ring_produced.load();
        manager->ring[produced % manager->ring_size] = param;
        manager->ring_produced.store(produced + 1);
    }
    manager->groups_flushed.fetch_add(1);
}

// A group still held at destruction: serialized like any other and ended with the shutdown's report,
// so that its loss is known with its lengths and bytes.
void end_group_at_shutdown(log_producer_manager* manager, log_group_builder* builder)
{
    if (log_send_param* param = make_send_record(manager, builder))
        log_producer_send_fun(param);
}

bool ring_empty(const log_producer_manager* manager)
{
    return manager->ring_produced.load() == manager->ring_dispatched.load();
}

// Everything handed over has reached a sender: no group or record is waiting or between two stages.
bool drained(log_producer_manager* manager)
{
    return log_queue_size(manager->loggroup_queue) == 0 && ring_empty(manager) &&
           (!manager->sender_queue || log_queue_size(manager->sender_queue) == 0) &&
           manager->groups_flushed.load() == manager->groups_pushed.load() &&
           manager->records_ended.load() == manager->records_made.load();
}

void free_manager(log_producer_manager* manager)
{
    log_post_canceller_destroy(manager->canceller);
    delete manager->trigger;
    log_queue_destroy(manager->loggroup_queue);
    log_queue_destroy(manager->sender_queue);
    delete[] manager->sender_threads;
    log_str_free(manager->pack_prefix);
    log_str_free(manager->source);
    free(manager->ring);
    delete manager;
}

}  // namespace

uint32_t log_producer_manager_release_bytes(log_producer_manager* manager, uint64_t bytes)
{
    std::lock_guard<std::mutex> hold(manager->lock);
    const uint32_t total = manager->total_buffer_size.load() - uint32_t(bytes);
    manager->total_buffer_size.store(total);
    return total;
}

log_producer_manager* create_log_producer_manager(log_producer_config* config)
{
    engine_debug_log("create log producer manager : %s", config->logstore);
    log_producer_manager* manager = new (std::nothrow) log_producer_manager();
    if (!manager)
        return nullptr;
    manager->config = config;
    const int32_t q = queue_size(config);
    manager->loggroup_queue = log_queue_create(q);
    manager->ring_size = 2 * q;
    manager->ring = static_cast<log_send_param**>(calloc(size_t(manager->ring_size), sizeof(log_send_param*)));
    manager->trigger = new (std::nothrow) platform::auto_reset_event;
    manager->canceller = log_post_canceller_create();
    manager->source = log_str_new(config->source ? config->source : "undefined");
    if (config->send_thread_count > 0) {
        manager->sender_queue = log_queue_create(2 * q);
        manager->sender_threads = new (std::nothrow) std::thread[size_t(config->send_thread_count)];
    }
    if (!manager->loggroup_queue || !manager->ring || !manager->source || !manager->canceller ||
        (config->send_thread_count > 0 && (!manager->sender_queue || !manager->sender_threads))) {
        free_manager(manager);
        return nullptr;
    }

    manager->pack_prefix = make_pack_prefix(config->logstore, manager->source);
    if (!manager->pack_prefix) {
        srand(unsigned(platform::get_system_time()));
        char digits[LOG_PACK_PREFIX_LENGTH];
        for (char& d : digits)
            d = char('0' + rand() % 10);
        manager->pack_prefix = log_str_new_len(digits, sizeof digits);
    }

    // A thread that cannot be started (the system's limit on threads or memory) fails the creation:
    // the threads already running are stopped and everything is freed, rather than letting the
    // exception end the process.
    try {
        for (int32_t i = 0; i < config->send_thread_count; ++i) {
            manager->sender_threads[i] = start_thread(i, LOG_SENDER_THREAD_NAME, log_producer_send_thread, manager);
            ++manager->sender_thread_count;
        }
        manager->flush_thread =
            start_thread(config->send_thread_count, LOG_FLUSHER_THREAD_NAME, log_producer_flush_thread, manager);
    } catch (const std::system_error& e) {
        engine_error_log("create log producer thread failed, error : %s, started threads : %d", e.what(),
                         int(manager->sender_thread_count));
        manager->shutdown.store(1);
        log_producer_manager_wake_senders(manager);
        for (int32_t i = 0; i < manager->sender_thread_count; ++i)
            manager->sender_threads[i].join();
        free_manager(manager);
        return nullptr;
    }
    return manager;
}

void destroy_log_producer_manager(log_producer_manager* manager)
{
    if (!manager)
        return;
    log_producer_config* config = manager->config;
    _push_last_loggroup(manager);

    // The drain is bounded by the clock rather than by a count of sleeps, which a loaded machine
    // stretches.
    engine_info_log("flush out producer loggroup begin");
    const int64_t drain_ms =
        int64_t(config->destroy_flusher_wait_sec > 0 ? config->destroy_flusher_wait_sec : 1) * 1000 +
        int64_t(config->destroy_sender_wait_sec > 0 ? config->destroy_sender_wait_sec : 1) * 1000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(drain_ms);
    platform::sleep_ms(10);
    for (;;) {
        if (drained(manager)) {
            engine_info_log("flush out producer loggroup success");
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            engine_error_log("try flush out producer loggroup error, force exit, now loggroup %d",
                             int(log_queue_size(manager->loggroup_queue)));
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        platform::sleep_ms(uint32_t(left < 10 ? left + 1 : 10));
    }

    // Requests still running now are aborted rather than waited for: their records end with the
    // shutdown's report like every other.
    manager->shutdown.store(1);
    log_post_canceller_cancel(manager->canceller);
    log_producer_manager_wake_senders(manager);
    set_trigger(manager);

    engine_info_log("join flush thread begin");
    if (manager->flush_thread.joinable())
        manager->flush_thread.join();
    engine_info_log("join flush thread success");
    if (manager->sender_queue) {
        engine_info_log("join sender thread pool begin");
        for (int32_t i = 0; i < manager->sender_thread_count; ++i)
            manager->sender_threads[i].join();
        engine_info_log("join sender thread pool success");
    }

    // Everything still held ends with LOG_PRODUCER_ERR_SEND_EXIT_BUFFERED: records waiting for a sender,
    // records the flusher could not hand on, groups that never reached the flusher and an open group.
    if (manager->sender_queue) {
        engine_info_log("flush out sender queue begin");
        while (void* param = log_queue_pop(manager->sender_queue))
            log_producer_send_fun(static_cast<log_send_param*>(param));
    }
    for (int64_t i = manager->ring_dispatched.load(); i < manager->ring_produced.load(); ++i)
        log_producer_send_fun(manager->ring[i % manager->ring_size]);
    manager->ring_dispatched.store(manager->ring_produced.load());
    while (void* builder = log_queue_pop(manager->loggroup_queue))
        end_group_at_shutdown(manager, static_cast<log_group_builder*>(builder));
    if (log_group_builder* builder = manager->builder) {
        manager->builder = nullptr;
        end_group_at_shutdown(manager, builder);
    }
    // A raw buffer sent on its caller's thread ends at once now that its request is aborted; the record
    // still refers to the manager until then.
    while (manager->records_ended.load() < manager->records_made.load())
        platform::sleep_ms(1);
    free_manager(manager);
}

log_producer_result log_producer_manager_add_log(log_producer_manager* manager, int32_t pair_count, char** keys,
                                                 size_t* key_lens, char** values, size_t* value_lens, int flush)
{
    return log_producer_manager_add_log_with_time(manager, uint32_t(log_engine_time()), pair_count, keys, key_lens,
                                                  values, value_lens, flush);
}

log_producer_result log_producer_manager_add_log_with_time(log_producer_manager* manager, uint32_t time_sec,
                                                           int32_t pair_count, char** keys, size_t* key_lens,
                                                           char** values, size_t* value_lens, int flush)
{
    log_producer_config* config = manager->config;
    if (manager->total_buffer_size.load() > uint32_t(config->max_buffer_limit))
        return LOG_PRODUCER_ERR_DROP;

    std::lock_guard<std::mutex> hold(manager->lock);
    const int32_t now = system_time();
    if (!manager->builder) {
        if (log_queue_is_full(manager->loggroup_queue))
            return LOG_PRODUCER_ERR_DROP;
        manager->builder = log_group_create();
        if (!manager->builder)
            return LOG_PRODUCER_ERR_DROP;
        manager->builder_start = now;
    }
    log_group_builder* builder = manager->builder;
    if (log_group_add_log(builder, time_sec, pair_count, keys, key_lens, values, value_lens) != 0)
        return LOG_PRODUCER_ERR_DROP;

    if (!flush && builder->size < uint64_t(uint32_t(config->packet_log_bytes)) &&
        now - manager->builder_start < config->packet_timeout / 1000 &&
        builder->group->log_count < uint64_t(uint32_t(config->packet_log_count)))
        return LOG_PRODUCER_OK;

    manager->builder = nullptr;
    engine_debug_log("try push loggroup to flusher, size : %d, log count %d", int(builder->size),
                     int(builder->group->log_count));
    const int status = push_group(manager, builder);
    if (status != 0) {
        engine_error_log("try push loggroup to flusher failed, force drop this log group, error code : %d", status);
        log_group_destroy(builder);
        return LOG_PRODUCER_ERR_DROP;
    }
    add_to_total(manager, builder->size);
    set_trigger(manager);
    return LOG_PRODUCER_OK;
}

log_producer_result log_producer_manager_add_raw_buffer(log_producer_manager* manager, size_t raw_length, size_t length,
                                                        const unsigned char* bytes)
{
    log_send_param* send_here = nullptr;
    const log_producer_result result =
        log_producer_manager_submit_raw_buffer(manager, raw_length, length, bytes, &send_here);
    if (send_here)
        log_producer_send_fun(send_here);
    return result;
}

log_producer_result log_producer_manager_submit_raw_buffer(log_producer_manager* manager, size_t raw_length,
                                                           size_t length, const unsigned char* bytes,
                                                           log_send_param** send_here)
{
    *send_here = nullptr;
    log_buffer* buffer = log_buffer_create(bytes, length, raw_length);
    if (!buffer)
        return LOG_PRODUCER_ERR_DROP;
    log_send_param* param = create_log_producer_send_param(manager->config, manager, buffer, system_time());
    if (!param) {
        log_buffer_free(buffer);
        return LOG_PRODUCER_ERR_DROP;
    }
    manager->records_made.fetch_add(1);
    // The length is counted before the record can reach a sender, which takes it off again when done.
    {
        std::lock_guard<std::mutex> hold(manager->lock);
        add_to_total(manager, length);
    }
    if (!manager->sender_queue) {
        *send_here = param;
        return LOG_PRODUCER_OK;
    }
    if (log_queue_push(manager->sender_queue, param) != 0) {
        log_producer_manager_release_bytes(manager, length);
        manager->records_made.fetch_sub(1);
        log_buffer_free(buffer);
        free(param);
        return LOG_PRODUCER_ERR_DROP;
    }
    return LOG_PRODUCER_OK;
}

void log_producer_manager_set_thread_start_limit(int32_t limit) { g_thread_start_limit.store(limit); }

void log_producer_manager_wake_senders(log_producer_manager* manager)
{
    // Taking the lock orders the change of flag or count before any waiter's next test of it.
    {
        std::lock_guard<std::mutex> hold(manager->wake_lock);
    }
    manager->wake.notify_all();
}

void log_producer_flush_thread(log_producer_manager* manager)
{
    log_producer_config* config = manager->config;
    engine_info_log("start run flusher thread, config : %s", config->logstore);
    while (!manager->shutdown.load()) {
        // Without a pool the flusher sends one record per round; while records wait for it, it does
        // not idle between rounds, so that a backlog drains at the pace of the network.
        const bool records_waiting = !manager->sender_queue && !ring_empty(manager);
        if (!records_waiting) {
            if (manager->trigger)
                manager->trigger->wait(100);
            else
                platform::sleep_ms(100);
        }

        while (manager->ring_produced.load() - manager->ring_dispatched.load() < manager->ring_size) {
            void* builder = log_queue_pop(manager->loggroup_queue);
            if (!builder)
                break;
            flush_group(manager, static_cast<log_group_builder*>(builder));
        }

        _try_flush_loggroup(manager);

        if (!manager->sender_queue) {
            const int64_t dispatched = manager->ring_dispatched.load();
            if (dispatched < manager->ring_produced.load()) {
                log_send_param* param = manager->ring[dispatched % manager->ring_size];
                manager->ring_dispatched.store(dispatched + 1);
                log_producer_send_fun(param);
            }
        } else {
            for (int64_t dispatched = manager->ring_dispatched.load(); dispatched < manager->ring_produced.load();
                 ++dispatched) {
                if (log_queue_push(manager->sender_queue, manager->ring[dispatched % manager->ring_size]) != 0)
                    break;
                manager->ring_dispatched.store(dispatched + 1);
            }
        }
    }
    engine_info_log("exit flusher thread, config : %s", config->logstore);
}
