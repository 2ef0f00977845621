/*
 * Keeps a process-wide count of violated RapidJSON preconditions; relaxed atomics let any thread
 * add to it or read it without a lock.
 */
#include "QXMJsonPrecondition.h"

#include <atomic>

namespace {
std::atomic<unsigned long> g_preconditionFailures{0};
}

void qxmJsonPreconditionFailed() noexcept { g_preconditionFailures.fetch_add(1, std::memory_order_relaxed); }

unsigned long qxmJsonPreconditionFailures() noexcept { return g_preconditionFailures.load(std::memory_order_relaxed); }
