/* A bounded queue of pointers, used as a ring: the closed-group queue between the adding callers and
 * the flusher, and the sender queue between the flusher and the sender threads.
 *
 * Every operation takes the queue's own lock; pop_wait waits on a wake-up event that every successful
 * push sets. The queue never owns its items: log_queue_destroy leaves them to the caller. */
#ifndef LOG_QUEUE_H
#define LOG_QUEUE_H

#include <stdint.h>

typedef struct log_queue log_queue;

/* A queue of capacity items (at least 1), or null when memory is short. */
log_queue* log_queue_create(int32_t capacity);
/* Frees the lock, the event and the ring; the items are not touched. Null is ignored. */
void log_queue_destroy(log_queue* queue);
/* 0, or -1 when the queue is full. */
int log_queue_push(log_queue* queue, void* item);
/* The oldest item, or null when the queue is empty; never waits. */
void* log_queue_pop(log_queue* queue);
/* Like log_queue_pop, but when the queue is empty first waits up to wait_ms for a push. */
void* log_queue_pop_wait(log_queue* queue, int32_t wait_ms);
/* Items put minus items taken. */
int64_t log_queue_size(log_queue* queue);
/* 1 when a push would fail, else 0. */
int log_queue_is_full(log_queue* queue);

#endif /* LOG_QUEUE_H */
