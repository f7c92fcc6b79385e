#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/dispatch/CurrentQueue.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/ThreadPool.hpp"

namespace platform::dispatch {

namespace {

// Blocks run one at a time, in the order they were posted, on whichever pool
// thread is free. A queue with blocks pending keeps itself alive.
class SerialQueue final : public Queue, public std::enable_shared_from_this<SerialQueue> {
 public:
  explicit SerialQueue(std::string label) : label_(std::move(label)) {}

  void async(Block block) override {
    if (!block) return;
    bool schedule = false;
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::move(block));
      if (!scheduled_) {
        scheduled_ = true;
        schedule = true;
      }
    }
    if (schedule) scheduleDrain();
  }

  const std::string& label() const override { return label_; }

  bool isCurrent() const override { return detail::currentQueue() == this; }

 private:
  // A busy queue gives its pool thread back now and then, so that a queue
  // that is fed without pause does not keep a thread for itself forever.
  static constexpr int kBlocksPerTurn = 64;

  void scheduleDrain() {
    detail::globalPool().submit([self = shared_from_this()] { self->drain(); });
  }

  void drain() {
    detail::CurrentQueueScope scope(this);
    for (int ran = 0; ran < kBlocksPerTurn; ++ran) {
      Block block;
      {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) {
          scheduled_ = false;
          return;
        }
        block = std::move(pending_.front());
        pending_.pop_front();
      }
      block();
    }
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        scheduled_ = false;
        return;
      }
    }
    scheduleDrain();
  }

  const std::string label_;
  std::mutex mutex_;
  std::deque<Block> pending_;
  bool scheduled_ = false;  // a drain is queued or running
};

}  // namespace

QueuePtr makeSerialQueue(std::string label) {
  return std::make_shared<SerialQueue>(std::move(label));
}

}  // namespace platform::dispatch
