// A value delivered once from another thread (a reply or an error handler
// that runs on a connection's own thread), and how often it was delivered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace helper::systemtest {

template <class T>
class Delivery {
 public:
  void deliver(T value) {
    std::lock_guard lock(mutex_);
    ++count_;
    if (!value_) value_ = std::move(value);
    ready_.notify_all();
  }
  std::optional<T> wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [this] { return value_.has_value(); });
    return value_;
  }
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
  int count_ = 0;
};

}  // namespace helper::systemtest
