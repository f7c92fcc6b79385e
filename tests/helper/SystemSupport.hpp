// What the helper's system tests stand on: a private bus made from the
// build's test-bus.conf (the installed bus policy plus activation from the
// build tree), loop devices over images the test makes, and a way to wait
// for replies that arrive on a connection's own thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Result.hpp"

namespace helper::systemtest {

// Fails under CI=true, skips otherwise, when the stack cannot be set up.
#define REQUIRE_STACK(condition, reason)                    \
  do {                                                      \
    if (!(condition)) {                                     \
      if (::helper::systemtest::inCi()) FAIL() << (reason); \
      GTEST_SKIP() << (reason);                             \
    }                                                       \
  } while (0)

bool inCi();

struct Ran {
  std::string output;
  int status = -1;
};
// Runs a program (no shell) and collects its output; status -1 when it
// could not start.
Ran runProgram(const std::string& program, const std::vector<std::string>& arguments);

class TestBus {
 public:
  // Starts the private bus and points this process's XPC clients at it.
  static platform::Result<std::unique_ptr<TestBus>> start();
  ~TestBus();  // stops the helper it activated and the bus
  TestBus(const TestBus&) = delete;
  TestBus& operator=(const TestBus&) = delete;

  const std::string& address() const { return address_; }
  // The process that owns the helper's bus name now.
  std::optional<pid_t> helperPid() const;

 private:
  TestBus() = default;
  std::string address_;
  pid_t daemon_ = -1;
};

// A loop device over an image file of its own, detached and deleted at the end.
class LoopDisk {
 public:
  enum class Content { Blank, Ntfs, Exfat, PartitionedExfat };
  static platform::Result<std::unique_ptr<LoopDisk>> create(Content content,
                                                            const std::string& label = "Test");
  ~LoopDisk();
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  const std::string& device() const { return device_; }
  const std::string& image() const { return image_; }
  // "/dev/loopNp1", waiting for the node (and asking for a rescan) if needed.
  std::optional<std::string> firstPartition() const;

 private:
  LoopDisk() = default;
  std::string image_;
  std::string device_;
};

// blkid's value of a tag (TYPE, LABEL) on a device, read afresh.
std::string blkidValue(const std::string& device, const std::string& tag);

// A value delivered once from another thread.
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
