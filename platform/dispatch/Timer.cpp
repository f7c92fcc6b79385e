// `after`: one timer thread keeps the delayed blocks ordered by deadline and
// posts each to its queue once its deadline has passed.
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/Deadline.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch {

namespace {

struct Delayed {
  QueuePtr queue;
  Block block;
};

struct Timers {
  std::mutex mutex;
  std::condition_variable changed;
  // Equal deadlines keep the order they were added in (multimap inserts
  // after equal keys).
  std::multimap<Clock::time_point, Delayed> byDeadline;
  bool threadRunning = false;
  bool stopping = false;
};

void timerLoop(Timers& timers) {
  std::unique_lock lock(timers.mutex);
  for (;;) {
    if (timers.stopping) return;
    if (timers.byDeadline.empty()) {
      timers.changed.wait(lock);
      continue;
    }
    const auto now = Clock::now();
    const auto next = timers.byDeadline.begin()->first;
    if (next > now) {
      detail::waitUntil(timers.changed, lock, next, [&timers, next] {
        return timers.stopping || timers.byDeadline.empty() ||
               timers.byDeadline.begin()->first < next;
      });
      continue;
    }
    std::vector<Delayed> due;
    while (!timers.byDeadline.empty() && timers.byDeadline.begin()->first <= now) {
      due.push_back(std::move(timers.byDeadline.begin()->second));
      timers.byDeadline.erase(timers.byDeadline.begin());
    }
    lock.unlock();
    for (Delayed& delayed : due) delayed.queue->async(std::move(delayed.block));
    due.clear();
    lock.lock();
  }
}

// Stops the timer thread when static destruction begins; blocks not yet due
// never run.
struct StopAtExit {
  Timers* timers;
  ~StopAtExit() {
    std::lock_guard lock(timers->mutex);
    timers->stopping = true;
    timers->changed.notify_all();
  }
};

Timers& timers() {
  // Never destroyed: the detached timer thread uses it until the process ends.
  static Timers* const instance = new Timers;
  static const StopAtExit stopAtExit{instance};
  return *instance;
}

}  // namespace

void after(Clock::time_point deadline, QueuePtr queue, Block block) {
  if (!queue || !block) return;
  Timers& t = timers();
  std::lock_guard lock(t.mutex);
  if (t.stopping) return;
  t.byDeadline.emplace(deadline, Delayed{std::move(queue), std::move(block)});
  if (!t.threadRunning) {
    try {
      std::thread(timerLoop, std::ref(t)).detach();
      t.threadRunning = true;
    } catch (const std::system_error& error) {
      // The block stays queued; the next `after` tries again.
      std::fprintf(stderr, "dispatch: cannot start the timer thread: %s\n", error.what());
    }
  }
  t.changed.notify_all();
}

void after(Duration delay, QueuePtr queue, Block block) {
  after(detail::deadlineOrMax(delay), std::move(queue), std::move(block));
}

}  // namespace platform::dispatch
