/*
 * Counts outstanding tasks under one mutex. enter raises the count; leave lowers it and, at zero,
 * wakes waiters and posts the stored notify blocks. notify stores its block only while the count
 * is positive and otherwise posts it at once. Copies of a Group share one State, so queued blocks
 * keep it alive.
 */
#include <cassert>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dispatch/Deadline.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch {

struct Group::State {
  struct Notification {
    QueuePtr queue;
    Block block;
  };

  std::mutex mutex;
  std::condition_variable emptied;
  long entered = 0;
  std::vector<Notification> notifications;
};

Group::Group() : state_(std::make_shared<State>()) {}

void Group::enter() {
  std::lock_guard lock(state_->mutex);
  ++state_->entered;
}

void Group::leave() {
  std::vector<State::Notification> due;
  {
    std::lock_guard lock(state_->mutex);
    // An unbalanced leave is a programming error; ignoring it keeps the
    // count from going negative, which would make every later wait wrong.
    assert(state_->entered > 0 && "Group::leave() without a matching enter()");
    if (state_->entered <= 0) return;
    if (--state_->entered > 0) return;
    state_->emptied.notify_all();
    // The notifications are swapped out under the lock but posted after it is released, so no
    // queue's async runs while the group's mutex is held.
    due.swap(state_->notifications);
  }
  for (State::Notification& n : due) n.queue->async(std::move(n.block));
}

void Group::async(const QueuePtr& queue, Block block) {
  if (!queue || !block) return;
  enter();
  // Captures a copy of the group, which shares its State, so the count outlives this Group object.
  queue->async([group = *this, block = std::move(block)]() mutable {
    // Leaves even if the block throws.
    struct Leave {
      Group& group;
      ~Leave() { group.leave(); }
    } leave{group};
    block();
  });
}

bool Group::wait(std::optional<Duration> timeout) {
  const auto done = [this] { return state_->entered == 0; };
  std::unique_lock lock(state_->mutex);
  if (timeout) {
    // A nullopt deadline means the timeout counts as forever, so it falls through to the unbounded
    // wait.
    if (const auto deadline = detail::deadlineAfter(*timeout)) {
      return detail::waitUntil(state_->emptied, lock, *deadline, done);
    }
  }
  state_->emptied.wait(lock, done);
  return true;
}

void Group::notify(QueuePtr queue, Block block) {
  if (!queue || !block) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->entered > 0) {
      state_->notifications.push_back({std::move(queue), std::move(block)});
      return;
    }
  }
  queue->async(std::move(block));
}

}  // namespace platform::dispatch
