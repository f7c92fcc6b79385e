// Which queue the calling thread is running a block of, so that
// `Queue::isCurrent` can answer without asking the queue's threads.
#pragma once

#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch::detail {

// The queue whose block the calling thread runs, or nullptr.
const Queue* currentQueue();

// Marks the calling thread as running a block of `queue` for its lifetime;
// nests (a block that runs another queue's block inline restores the outer one).
class CurrentQueueScope {
 public:
  explicit CurrentQueueScope(const Queue* queue);
  ~CurrentQueueScope();
  CurrentQueueScope(const CurrentQueueScope&) = delete;
  CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

 private:
  const Queue* previous_;
};

}  // namespace platform::dispatch::detail
