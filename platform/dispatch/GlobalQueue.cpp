/*
 * Runs blocks on the shared thread pool and marks this queue current on the worker thread while
 * each block runs, so isCurrent answers from thread-local state.
 */
#include <string>
#include <utility>

#include "platform/dispatch/CurrentQueue.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/ThreadPool.hpp"

namespace platform::dispatch {

namespace {

class GlobalQueue final : public Queue {
 public:
  void async(Block block) override {
    // Calling an empty std::function throws, so an empty block is dropped before it reaches the
    // pool.
    if (!block) return;
    detail::globalPool().submit([this, block = std::move(block)] {
      detail::CurrentQueueScope scope(this);
      block();
    });
  }

  const std::string& label() const override { return label_; }

  bool isCurrent() const override { return detail::currentQueue() == this; }

 private:
  const std::string label_ = "global.default-qos";
};

}  // namespace

QueuePtr globalQueue() {
  // Never destroyed: blocks may reach it while the process exits.
  static const QueuePtr* const queue = new QueuePtr(std::make_shared<GlobalQueue>());
  return *queue;
}

}  // namespace platform::dispatch
