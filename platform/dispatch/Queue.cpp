#include <cassert>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch {

void Queue::sync(const Block& block) {
  if (!block) return;
  if (isCurrent()) {
    // Waiting for a block that can only start after the caller's own block
    // ends would never return. The concurrent queue may run it here at once;
    // for a serial or the main queue it is a programming error.
    assert((this == globalQueue().get()) && "Queue::sync() on the queue the caller runs on");
    block();
    return;
  }
  Semaphore done(0);
  async([&block, &done] {
    block();
    done.signal();
  });
  done.wait();
}

}  // namespace platform::dispatch
