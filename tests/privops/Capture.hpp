// Test helpers: the console lines and telemetry events that the code under
// test writes, and waiting for a completion that runs on another thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/console/Console.hpp"
#include "app/helperclient/DiskOperationEvents.hpp"

namespace console = app::console;
using namespace app::helperclient;

namespace privops_test {

struct Event {
  std::string name;
  disk_events::Properties properties;
  friend bool operator==(const Event&, const Event&) = default;
};

// Collects console lines and events for the lifetime of the object.
class Capture {
 public:
  Capture() {
    console::setSink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
    disk_events::setSink([this](const std::string& name, const disk_events::Properties& p) {
      std::lock_guard lock(mutex_);
      events_.push_back({name, p});
    });
  }
  ~Capture() {
    console::setSink(nullptr);
    disk_events::setSink(nullptr);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool hasLine(const std::string& line) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
      if (l == line) return true;
    return false;
  }
  bool hasLineStartingWith(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<Event> events_;
};

// Receives the values a completion is called with; counts the calls.
template <class T>
class Waiter {
 public:
  void operator()(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    cv_.notify_all();
  }
  // The first value, once it arrived; none after `timeout`.
  std::optional<T> wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return !values_.empty(); })) return std::nullopt;
    return values_.front();
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<T> values_;
};

}  // namespace privops_test
