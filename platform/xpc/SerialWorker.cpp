#include "platform/xpc/SerialWorker.hpp"

namespace platform::xpc::detail {

SerialWorker::SerialWorker() : thread_([this] { loop(); }) {}

SerialWorker::~SerialWorker() {
  finish();
  if (thread_.joinable()) thread_.join();
}

void SerialWorker::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (finishing_) return;
    work_.push_back(std::move(work));
  }
  ready_.notify_one();
}

void SerialWorker::finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  ready_.notify_one();
}

bool SerialWorker::done() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void SerialWorker::loop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return finishing_ || !work_.empty(); });
      if (work_.empty()) {
        finished_ = true;
        return;
      }
      work = std::move(work_.front());
      work_.pop_front();
    }
    work();
  }
}

}  // namespace platform::xpc::detail
