/*
 * A counting semaphore whose count, mutex and condition variable live in a shared State. signal
 * raises the count and wakes one waiter, and each wait blocks until the count is positive, then
 * takes one.
 */
#include <condition_variable>
#include <mutex>

#include "platform/dispatch/Deadline.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch {

struct Semaphore::State {
  std::mutex mutex;
  std::condition_variable available;
  long count = 0;
};

Semaphore::Semaphore(long value) : state_(std::make_shared<State>()) { state_->count = value; }

void Semaphore::signal() {
  std::lock_guard lock(state_->mutex);
  ++state_->count;
  state_->available.notify_one();
}

// A timeout that yields a deadline goes to waitUntil. Without a timeout, or when deadlineAfter
// gives none, the wait has no bound and always returns true.
bool Semaphore::wait(std::optional<Duration> timeout) {
  if (timeout) {
    if (const auto deadline = detail::deadlineAfter(*timeout)) return waitUntil(*deadline);
  }
  std::unique_lock lock(state_->mutex);
  state_->available.wait(lock, [this] { return state_->count > 0; });
  --state_->count;
  return true;
}

bool Semaphore::waitUntil(Clock::time_point deadline) {
  std::unique_lock lock(state_->mutex);
  // On a missed deadline the count is left as it was.
  if (!detail::waitUntil(state_->available, lock, deadline, [this] { return state_->count > 0; })) {
    return false;
  }
  --state_->count;
  return true;
}

}  // namespace platform::dispatch
