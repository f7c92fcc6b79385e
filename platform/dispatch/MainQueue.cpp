#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/dispatch/CurrentQueue.hpp"
#include "platform/dispatch/Deadline.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/MainThread.hpp"

namespace platform::dispatch {

namespace {

struct PendingBlock {
  std::uint64_t sequence;
  Block block;
};

// Where main-queue blocks go: the installed driver, or the built-in loop.
struct MainLoop {
  std::mutex mutex;
  std::condition_variable posted;
  std::shared_ptr<MainLoopDriver> driver;
  std::deque<PendingBlock> pending;  // the built-in loop's blocks
  std::uint64_t nextSequence = 0;
};

MainLoop& mainLoop() {
  // Never destroyed: blocks may be posted while the process exits.
  static MainLoop* const loop = new MainLoop;
  return *loop;
}

class MainQueue final : public Queue {
 public:
  void async(Block block) override {
    if (!block) return;
    Block wrapped = [this, block = std::move(block)] {
      detail::CurrentQueueScope scope(this);
      block();
    };
    MainLoop& loop = mainLoop();
    std::lock_guard lock(loop.mutex);
    // Posting under the lock keeps blocks in order when the driver changes.
    if (loop.driver) {
      loop.driver->post(std::move(wrapped));
      return;
    }
    loop.pending.push_back({loop.nextSequence++, std::move(wrapped)});
    loop.posted.notify_all();
  }

  const std::string& label() const override { return label_; }

  bool isCurrent() const override { return detail::currentQueue() == this || isMainThread(); }

 private:
  const std::string label_ = "main-thread";
};

}  // namespace

QueuePtr mainQueue() {
  static const QueuePtr* const queue = new QueuePtr(std::make_shared<MainQueue>());
  return *queue;
}

void setMainLoopDriver(std::shared_ptr<MainLoopDriver> driver) {
  MainLoop& loop = mainLoop();
  std::lock_guard lock(loop.mutex);
  loop.driver = std::move(driver);
  if (!loop.driver) return;
  // Blocks that waited for the built-in loop move to the new driver, in order.
  while (!loop.pending.empty()) {
    Block block = std::move(loop.pending.front().block);
    loop.pending.pop_front();
    loop.driver->post(std::move(block));
  }
}

std::size_t pumpMainQueue(Duration timeout) {
  detail::PumpScope pumping;
  MainLoop& loop = mainLoop();
  std::unique_lock lock(loop.mutex);
  detail::waitUntil(loop.posted, lock, detail::deadlineOrMax(timeout),
                    [&loop] { return !loop.pending.empty(); });
  // Only the blocks that are ready now: blocks they post run on a later pump.
  const std::uint64_t end = loop.nextSequence;
  std::size_t ran = 0;
  while (!loop.pending.empty() && loop.pending.front().sequence < end) {
    Block block = std::move(loop.pending.front().block);
    loop.pending.pop_front();
    lock.unlock();
    block();
    block = nullptr;
    ++ran;
    lock.lock();
  }
  return ran;
}

bool runMainQueueUntil(const std::function<bool()>& done, Duration timeout) {
  // Conditions may turn true without a main-queue block (another thread sets
  // them), so pumping waits in short slices.
  constexpr Duration kSlice(0.01);
  const auto deadline = detail::deadlineOrMax(timeout);
  while (!done()) {
    const auto now = Clock::now();
    if (now >= deadline) return done();
    const Duration left = std::chrono::duration_cast<Duration>(deadline - now);
    pumpMainQueue(std::min(left, kSlice));
  }
  return true;
}

}  // namespace platform::dispatch
