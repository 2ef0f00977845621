/* The producer manager: the heart of one producer.
 *
 * Callers append logs to the open log group under the manager's lock and return at once. A group is
 * closed when it reaches packet_log_bytes or packet_log_count, is older than packet_timeout (whole
 * seconds) or the caller asks for a flush; closed groups go through the closed-group queue to the
 * flusher thread, which adds tags, topic, source and pack id, serializes (LZ4 or raw) and hands the
 * send record over: through the hand-over ring to the sender queue and the pool of sender threads, or,
 * without a pool, it sends the record itself.
 *
 * The buffered total (group size estimates plus the body length of every record not yet finished)
 * caps memory: above max_buffer_limit new logs are refused. At destruction the manager drains what it
 * can within destroy_flusher_wait_sec + destroy_sender_wait_sec (records in a sender included), then
 * aborts the requests still running and stops its threads: the flusher first, then the senders. Every
 * group it still holds (in the sender queue, the hand-over ring, the closed-group queue, the open group,
 * or aborted in flight) is serialized if need be and reported with LOG_PRODUCER_ERR_SEND_EXIT_BUFFERED,
 * its lengths and its bytes; nothing accepted ends unreported and nothing is left allocated. The whole
 * destruction takes the drain time plus a few tens of milliseconds (plus the serialization of what is
 * left, bounded by max_buffer_limit).
 *
 * Locks: the manager's lock guards the open group, its start and every change of the total; a queue's
 * own lock is taken inside it only to push a closed group. */
#ifndef LOG_PRODUCER_MANAGER_H
#define LOG_PRODUCER_MANAGER_H

#include "log_api.h"
#include "log_builder.h"
#include "log_producer_client.h"
#include "log_producer_config_private.h"
#include "log_queue.h"
#include "log_str.h"
#include "platform/auto_reset_event.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdint.h>
#include <thread>

struct log_send_param;

/* Names of the manager's threads, as the system lists them. */
#define LOG_FLUSHER_THREAD_NAME "log-flusher"
#define LOG_SENDER_THREAD_NAME "log-sender"

/* Closed-group queue capacities are kept within these bounds. */
#define LOG_PRODUCER_QUEUE_MIN 32
#define LOG_PRODUCER_QUEUE_MAX 102400

struct log_producer_manager {
    log_producer_config* config;
    std::atomic<int32_t> shutdown; /* set once, at destruction */
    /* Counts the calls of log_producer_client_network_recover: a sender waiting to retry starts its
     * next attempt at once when the count has moved since its last attempt began. Every waiting sender
     * notices, not only the first. */
    std::atomic<uint32_t> network_recover;
    /* Wakes senders waiting to retry, at shutdown and when the network is reported back. */
    std::mutex wake_lock;
    std::condition_variable wake;
    /* Aborts the requests still running when the drain time is over. */
    log_post_canceller* canceller;
    std::atomic<uint32_t> total_buffer_size; /* bytes; changed only under lock, read anywhere */
    log_queue* loggroup_queue;               /* closed groups, capacity Q */
    log_queue* sender_queue;                 /* send records for the pool, capacity 2Q; null without a pool */
    std::thread* sender_threads;
    int32_t sender_thread_count;
    std::thread flush_thread;
    std::mutex lock;
    platform::auto_reset_event* trigger; /* wakes the flusher; null if it could not be created */
    log_group_builder* builder;          /* the open group, or null */
    int32_t builder_start;               /* system time in seconds when the open group was created */
    log_str pack_prefix;
    uint32_t pack_index; /* next pack id; only the flusher touches it */
    log_str source;
    on_log_producer_send_done_function send_done_function;
    void* user_param;
    struct log_send_param** ring; /* hand-over ring of 2Q records; only the flusher touches it */
    int32_t ring_size;
    std::atomic<int64_t> ring_dispatched;
    std::atomic<int64_t> ring_produced;
    /* Work between two stages, which the queues and the ring do not show: groups pushed towards the
     * flusher and not yet turned into a record (or dropped), and records made and not yet ended by a
     * sender (sent, discarded or ended by the shutdown). The drain waits for both to settle, and the
     * destruction for every record to end, so that nothing accepted is lost unreported. */
    std::atomic<int64_t> groups_pushed;
    std::atomic<int64_t> groups_flushed;
    std::atomic<int64_t> records_made;
    std::atomic<int64_t> records_ended;
};
typedef struct log_producer_manager log_producer_manager;

/* Creates the queues, the ring and the threads and returns a running manager; null when memory is
 * short or a thread cannot be started, after stopping the threads already started and freeing all.
 * The configuration stays the caller's and must outlive the manager. */
log_producer_manager* create_log_producer_manager(log_producer_config* config);
/* Drains, stops the threads and frees everything; null is ignored. */
void destroy_log_producer_manager(log_producer_manager* manager);

/* Stamps the log with the engine clock and adds it. */
log_producer_result log_producer_manager_add_log(log_producer_manager* manager, int32_t pair_count, char** keys,
                                                 size_t* key_lens, char** values, size_t* value_lens, int flush);
/* Adds one log with the given time; LOG_PRODUCER_OK or LOG_PRODUCER_ERR_DROP. */
log_producer_result log_producer_manager_add_log_with_time(log_producer_manager* manager, uint32_t time_sec,
                                                           int32_t pair_count, char** keys, size_t* key_lens,
                                                           char** values, size_t* value_lens, int flush);
/* Submits an already serialized (and, with compress_type 1, LZ4-compressed) group body of length
 * bytes; LOG_PRODUCER_OK or LOG_PRODUCER_ERR_DROP. Without a pool it is sent on the calling thread. */
log_producer_result log_producer_manager_add_raw_buffer(log_producer_manager* manager, size_t raw_length, size_t length,
                                                        const unsigned char* bytes);
/* The same in two steps: without a pool *send_here receives the record, which the caller must pass to
 * log_producer_send_fun (the manager's destruction waits for it to end); otherwise it is set to null. */
log_producer_result log_producer_manager_submit_raw_buffer(log_producer_manager* manager, size_t raw_length,
                                                           size_t length, const unsigned char* bytes,
                                                           struct log_send_param** send_here);

/* Takes bytes off the buffered total, under the manager's lock, and returns the new total: a record
 * that ended (sent or discarded), a group turned into a record, a record that could not be queued. */
uint32_t log_producer_manager_release_bytes(log_producer_manager* manager, uint64_t bytes);

/* Wakes every sender waiting to retry (shutdown or a recovered network). */
void log_producer_manager_wake_senders(log_producer_manager* manager);

/* For tests: thread starts beyond the first limit ones of each manager's creation fail as if the
 * system refused them (negative: no limit, the default). A real refusal needs resources this machine
 * shares with others. */
void log_producer_manager_set_thread_start_limit(int32_t limit);

/* Body of the flusher thread. */
void log_producer_flush_thread(log_producer_manager* manager);

#endif /* LOG_PRODUCER_MANAGER_H */
