/*
 * Implements the bounded pointer ring declared in log_queue.h. Two 64-bit counters only ever grow:
 * their difference is the fill level, and each one modulo the capacity is the slot it touches
 * next, so no slot needs an empty marker. Every counter access happens under the queue's mutex. A
 * push sets the auto-reset event after releasing the lock, so that a consumer waiting in pop_wait
 * can try again.
 */
#include "log_queue.h"

#include "platform/auto_reset_event.h"
#include "platform/clock.h"

#include <mutex>
#include <new>
#include <stdlib.h>

struct log_queue {
    void** items = nullptr;
    // Neither count wraps back. With capacity 4, write_count 6 and read_count 3, the queue holds 3
    // items and the next push goes to slot 2.
    int64_t read_count = 0;
    int64_t write_count = 0;
    int32_t capacity = 0;
    std::mutex lock;
    platform::auto_reset_event* wake = nullptr;  // null when it could not be created
};

log_queue* log_queue_create(int32_t capacity)
{
    if (capacity < 1)
        capacity = 1;
    log_queue* queue = new (std::nothrow) log_queue;
    if (!queue)
        return nullptr;
    queue->items = static_cast<void**>(calloc(size_t(capacity), sizeof(void*)));
    if (!queue->items) {
        delete queue;
        return nullptr;
    }
    queue->capacity = capacity;
    queue->wake = new (std::nothrow) platform::auto_reset_event;
    return queue;
}

void log_queue_destroy(log_queue* queue)
{
    if (!queue)
        return;
    delete queue->wake;
    free(queue->items);
    delete queue;
}

int log_queue_push(log_queue* queue, void* item)
{
    {
        std::lock_guard<std::mutex> hold(queue->lock);
        if (queue->write_count - queue->read_count >= queue->capacity)
            return -1;
        queue->items[queue->write_count % queue->capacity] = item;
        ++queue->write_count;
    }
    // The event is set outside the lock, so a woken waiter must still win pop's lock and may find
    // the item already taken by another consumer.
    if (queue->wake)
        queue->wake->set();
    return 0;
}

void* log_queue_pop(log_queue* queue)
{
    std::lock_guard<std::mutex> hold(queue->lock);
    if (queue->write_count == queue->read_count)
        return nullptr;
    void* item = queue->items[queue->read_count % queue->capacity];
    ++queue->read_count;
    return item;
}

void* log_queue_pop_wait(log_queue* queue, int32_t wait_ms)
{
    if (wait_ms > 0 && log_queue_size(queue) == 0) {
        // Without its event the queue cannot be woken: waiting the whole time keeps a consumer from
        // spinning.
        if (queue->wake)
            queue->wake->wait(uint32_t(wait_ms));
        else
            platform::sleep_ms(uint32_t(wait_ms));
    }
    // This is also reached after a timeout, or after a wake-up left by an earlier push whose item
    // is gone; it then returns null.
    return log_queue_pop(queue);
}

int64_t log_queue_size(log_queue* queue)
{
    std::lock_guard<std::mutex> hold(queue->lock);
    return queue->write_count - queue->read_count;
}

int log_queue_is_full(log_queue* queue)
{
    std::lock_guard<std::mutex> hold(queue->lock);
    return queue->write_count - queue->read_count >= queue->capacity ? 1 : 0;
}
