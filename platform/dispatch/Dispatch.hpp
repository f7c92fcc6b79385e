// The stand-in for Grand Central Dispatch: the main queue, the global
// concurrent queue, serial queues, `after`, semaphores, groups and once-only
// initialisation. Backed by our own elastic thread pool; the main queue is
// driven by whatever loop the program plugs in (the Qt event loop in the
// application, a loop that tests pump).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::dispatch {

using Block = std::function<void()>;
using Clock = std::chrono::steady_clock;
using Duration = std::chrono::duration<double>;  // seconds, as DispatchTimeInterval

class Queue {
 public:
  virtual ~Queue() = default;
  virtual void async(Block block) = 0;
  virtual const std::string& label() const = 0;
  // True while the calling thread runs a block of this queue.
  virtual bool isCurrent() const = 0;
  // Runs the block on this queue and waits for it. Called from inside a block
  // of this same queue it runs the block at once: fine for the global queue,
  // a programming error for a serial or the main queue (debug builds assert,
  // since waiting for oneself would never end).
  void sync(const Block& block);
};

using QueuePtr = std::shared_ptr<Queue>;

// The main queue. Blocks posted to it run on whatever thread drives it; by
// default that is a loop of our own that `pumpMainQueue` runs (tests), and the
// application installs a driver that posts into the Qt event loop.
QueuePtr mainQueue();

// The global concurrent queue of default quality of service. Blocks that wait
// (on a semaphore, a child process ...) do not starve the others: the pool
// starts another thread when every thread is busy, up to a generous limit.
QueuePtr globalQueue();

// A new serial queue: blocks run one at a time in the order they were posted.
QueuePtr makeSerialQueue(std::string label);

// Runs `block` on `queue` once `deadline` has passed (DispatchQueue.asyncAfter).
// Blocks are posted in deadline order (equal deadlines in the order added). A
// negative or NaN delay means now; blocks still waiting when the process exits
// never run.
void after(Clock::time_point deadline, QueuePtr queue, Block block);
void after(Duration delay, QueuePtr queue, Block block);

// ---- driving the main queue --------------------------------------------------

// A loop that can run posted blocks on the main thread. `post` may be called
// from any thread and must not run the block synchronously; it is called with
// the main queue's lock held (which keeps blocks in order), so it must not
// post to the main queue itself.
class MainLoopDriver {
 public:
  virtual ~MainLoopDriver() = default;
  virtual void post(Block block) = 0;
};

// Replaces the main queue's driver (the application plugs in the Qt loop).
// Blocks still waiting in the built-in loop move to the new driver, in order.
// Passing nullptr restores the built-in pumpable loop.
void setMainLoopDriver(std::shared_ptr<MainLoopDriver> driver);

// With the built-in loop: runs the main-queue blocks that are ready, waiting up
// to `timeout` for the first one. Returns how many blocks ran; blocks that
// those blocks post run on a later call. The thread that pumps counts as the
// main thread while it does. While a driver is installed nothing arrives here.
std::size_t pumpMainQueue(Duration timeout = Duration(0));

// With the built-in loop: pumps until `done()` is true or `timeout` passed;
// returns done().
bool runMainQueueUntil(const std::function<bool()>& done, Duration timeout);

// True on the thread that drives the main queue (the thread that called
// `markMainThread`, by default the first thread that pumped or the process's
// initial thread).
bool isMainThread();
void markMainThread();

// ---- synchronisation -----------------------------------------------------------

class Semaphore {
 public:
  explicit Semaphore(long value);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void signal();
  // Waits until the count is positive and takes one; false when the timeout
  // (none: forever) ran out first, and then the count is unchanged.
  bool wait(std::optional<Duration> timeout = std::nullopt);
  bool waitUntil(Clock::time_point deadline);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class Group {
 public:
  Group();
  void enter();
  void leave();
  // Runs `block` on `queue` inside the group (dispatch_group_async).
  void async(const QueuePtr& queue, Block block);
  // True when every entered task left before the timeout.
  bool wait(std::optional<Duration> timeout = std::nullopt);
  // Runs `block` on `queue` once the group is empty (at once if it is now).
  void notify(QueuePtr queue, Block block);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Once-only initialisation (dispatch_once).
using OnceFlag = std::once_flag;
template <typename F>
void once(OnceFlag& flag, F&& f) {
  std::call_once(flag, std::forward<F>(f));
}

}  // namespace platform::dispatch
