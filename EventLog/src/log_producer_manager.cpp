#include "log_producer_manager.h"

#include "engine_log.h"
#include "log_engine_clock.h"
#include "log_producer_sender.h"
#include "platform/clock.h"

#include <new>
#include <stdlib.h>
#include <string.h>

namespace {

int32_t system_time() { return int32_t(platform::get_system_time()); }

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

// Closes the open group at destruction, without a callback when it cannot be pushed.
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
        engine_error_log("try push loggroup to flusher failed, force drop this log group, error code : %d", status);
        log_group_destroy(builder);
        return;
    }
    add_to_total(manager, builder->size);
    set_trigger(manager);
}

// Adds the group-wide fields, serializes the group and puts its send record into the ring.
void flush_group(log_producer_manager* manager, log_group_builder* builder)
{
    log_producer_config* config = manager->config;
    {
        std::lock_guard<std::mutex> hold(manager->lock);
        manager->total_buffer_size.store(manager->total_buffer_size.load() - uint32_t(builder->size));
    }
    for (int32_t i = 0; i < config->tag_count; ++i)
        log_group_add_tag(builder, config->tags[i].key, log_str_len(config->tags[i].key), config->tags[i].value,
                          log_str_len(config->tags[i].value));
    if (config->topic)
        log_group_set_topic(builder, config->topic, log_str_len(config->topic));
    log_group_set_source(builder, manager->source, log_str_len(manager->source));
    log_group_add_pack_id(builder, manager->pack_prefix, manager->pack_index++);

    log_buffer* buffer =
        config->compress_type == 1 ? log_group_serialize_lz4(builder) : log_group_serialize_raw(builder);
    log_send_param* param = buffer ? create_log_producer_send_param(config, manager, buffer, builder->created) : nullptr;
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
        const int64_t produced = manager->ring_produced.load();
        manager->ring[produced % manager->ring_size] = param;
        manager->ring_produced.store(produced + 1);
    } else {
        log_buffer_free(buffer);
        engine_error_log("serialize loggroup to proto buf with lz4 failed");
        if (manager->send_done_function)
            manager->send_done_function(config->logstore, LOG_PRODUCER_ERR_DROP, size_t(builder->size), 0, nullptr,
                                        "serialize loggroup to proto buf with lz4 failed", nullptr,
                                        manager->user_param);
    }
    log_group_destroy(builder);
    manager->groups_flushed.fetch_add(1);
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
           manager->records_started.load() == manager->records_made.load();
}

void free_manager(log_producer_manager* manager)
{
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

extern "C" {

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
    manager->source = log_str_new(config->source ? config->source : "undefined");
    if (config->send_thread_count > 0) {
        manager->sender_queue = log_queue_create(2 * q);
        manager->sender_threads = new (std::nothrow) std::thread[size_t(config->send_thread_count)];
    }
    if (!manager->loggroup_queue || !manager->ring || !manager->source ||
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

    for (int32_t i = 0; i < config->send_thread_count; ++i) {
        manager->sender_threads[i] = std::thread(log_producer_send_thread, manager);
        ++manager->sender_thread_count;
    }
    manager->flush_thread = std::thread(log_producer_flush_thread, manager);
    return manager;
}

void destroy_log_producer_manager(log_producer_manager* manager)
{
    if (!manager)
        return;
    log_producer_config* config = manager->config;
    _push_last_loggroup(manager);

    engine_info_log("flush out producer loggroup begin");
    const int32_t rounds = (config->destroy_flusher_wait_sec > 0 ? config->destroy_flusher_wait_sec * 100 : 100) +
                           (config->destroy_sender_wait_sec > 0 ? config->destroy_sender_wait_sec * 100 : 100);
    platform::sleep_ms(10);
    for (int32_t round = 0;; ++round) {
        if (drained(manager)) {
            engine_info_log("flush out producer loggroup success");
            break;
        }
        if (round >= rounds) {
            engine_error_log("try flush out producer loggroup error, force exit, now loggroup %d",
                             int(log_queue_size(manager->loggroup_queue)));
            break;
        }
        platform::sleep_ms(10);
    }

    manager->shutdown.store(1);
    set_trigger(manager);

    engine_info_log("join flush thread begin");
    manager->flush_thread.join();
    engine_info_log("join flush thread success");
    if (manager->sender_queue) {
        engine_info_log("join sender thread pool begin");
        for (int32_t i = 0; i < manager->sender_thread_count; ++i)
            manager->sender_threads[i].join();
        engine_info_log("join sender thread pool success");
    }

    // Groups that never reached the flusher and records the flusher could not hand on are freed
    // unsent; records waiting for a sender end with LOG_PRODUCER_ERR_SEND_EXIT_BUFFERED.
    while (void* builder = log_queue_pop(manager->loggroup_queue))
        log_group_destroy(static_cast<log_group_builder*>(builder));
    for (int64_t i = manager->ring_dispatched.load(); i < manager->ring_produced.load(); ++i) {
        log_send_param* param = manager->ring[i % manager->ring_size];
        log_buffer_free(param->buffer);
        free(param);
    }
    if (manager->sender_queue) {
        engine_info_log("flush out sender queue begin");
        while (void* param = log_queue_pop(manager->sender_queue))
            log_producer_send_fun(static_cast<log_send_param*>(param));
    }
    log_group_destroy(manager->builder);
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
        manager->builder->manager = manager;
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

log_producer_result log_producer_manager_add_raw_buffer(log_producer_manager* manager, size_t raw_length,
                                                        size_t length, const unsigned char* bytes)
{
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
        log_producer_send_fun(param);
        return LOG_PRODUCER_OK;
    }
    if (log_queue_push(manager->sender_queue, param) != 0) {
        {
            std::lock_guard<std::mutex> hold(manager->lock);
            manager->total_buffer_size.store(manager->total_buffer_size.load() - uint32_t(length));
        }
        manager->records_made.fetch_sub(1);
        log_buffer_free(buffer);
        free(param);
        return LOG_PRODUCER_ERR_DROP;
    }
    return LOG_PRODUCER_OK;
}

void log_producer_flush_thread(log_producer_manager* manager)
{
    log_producer_config* config = manager->config;
    engine_info_log("start run flusher thread, config : %s", config->logstore);
    while (!manager->shutdown.load()) {
        if (manager->trigger)
            manager->trigger->wait(100);
        else
            platform::sleep_ms(100);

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

}  // extern "C"
