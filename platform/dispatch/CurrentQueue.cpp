/*
 * A thread-local pointer names the queue whose block is running; each scope saves the previous
 * value and restores it when destroyed, so nesting unwinds.
 */
#include "platform/dispatch/CurrentQueue.hpp"

namespace platform::dispatch::detail {

namespace {
thread_local const Queue* tCurrentQueue = nullptr;
}

const Queue* currentQueue() { return tCurrentQueue; }

CurrentQueueScope::CurrentQueueScope(const Queue* queue) : previous_(tCurrentQueue) {
  tCurrentQueue = queue;
}

CurrentQueueScope::~CurrentQueueScope() { tCurrentQueue = previous_; }

}  // namespace platform::dispatch::detail
