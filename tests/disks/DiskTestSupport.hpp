// Shared pieces of the disk-model and disk-controller tests: a scripted disk
// backend installed for the test, the console lines captured, waiting for
// what the global queue delivers, and delegates that record what they hear.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/console/Console.hpp"
#include "app/disks/DiskController.hpp"
#include "app/disks/DiskControllerDelegates.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"

namespace console = app::console;
using namespace app::disks;

namespace disks_test {

namespace scripted = platform::diskarb::scripted;
using platform::diskarb::DiskFacts;

// Polls `done` until it holds or `seconds` pass; returns done().
inline bool waitUntil(const std::function<bool()>& done, double seconds = 20.0) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Drops the test's controller and waits until it is gone: a callback that is
// running on the global queue may hold it a moment longer, and it must not
// outlive the test (nor be destroyed while the process exits).
inline void releaseController(std::shared_ptr<DiskController>& controller) {
  std::weak_ptr<DiskController> gone = controller;
  controller.reset();
  EXPECT_TRUE(waitUntil([&] { return gone.expired(); }));
}

// The console lines written while it exists.
class LineCapture {
 public:
  LineCapture() {
    console::setSink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LineCapture() { console::setSink({}); }
  LineCapture(const LineCapture&) = delete;
  LineCapture& operator=(const LineCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t count(const std::string& line) const {
    auto all = lines();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
  }
  bool waitFor(const std::string& line, double seconds = 20.0) const {
    return waitUntil([&] { return count(line) > 0; }, seconds);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Records every delegate call as a text ("appeared loop3p1", ...).
class RecordingDelegate : public DiskControllerDelegate,
                          public DiskControllerAppLaunchDelegate,
                          public DiskControllerMountDelegate {
 public:
  void diskAppeared(const DiskPtr& disk) override { add("appeared " + disk->identityKey()); }
  void diskDescriptionChanged(const DiskPtr& disk, const std::vector<std::string>& keys) override {
    std::string text = "changed " + disk->identityKey();
    for (const auto& key : keys) text += " " + key;
    add(text);
  }
  void diskDisappeared(const DiskPtr& disk) override { add("disappeared " + disk->identityKey()); }
  void diskAppearedAtAppLoad(const DiskPtr& disk) override {
    add("appearedAtAppLoad " + disk->identityKey());
  }
  void diskMounted(const DiskPtr& disk,
                   const platform::diskarb::DADissenterRef& dissenter) override {
    add("mounted " + disk->identityKey() + (dissenter ? " refused" : ""));
  }
  void diskUnmounted(const DiskPtr& disk,
                     const platform::diskarb::DADissenterRef& dissenter) override {
    add("unmounted " + disk->identityKey() + (dissenter ? " refused" : ""));
  }
  void diskEjected(const DiskPtr& disk,
                   const platform::diskarb::DADissenterRef& dissenter) override {
    add("ejected " + disk->identityKey() + (dissenter ? " refused" : ""));
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t count(const std::string& call) const {
    auto all = calls();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), call));
  }

 private:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Collects the results that completion closures receive.
class ResultLog {
 public:
  DiskCompletionHandler handler(std::string name) {
    return [this, name](const DiskResult& result) {
      std::string text = name + (result.ok() ? " ok" : " failed");
      if (!result.ok()) {
        const auto& error = *result.error();
        text += " " + std::to_string(error.code());
        if (error.kind() == DiskDisenterError::Kind::DADissenterError) {
          text += " " + std::to_string(error.status());
        }
      }
      std::lock_guard lock(mutex_);
      results_.push_back(text);
    };
  }
  std::vector<std::string> results() const {
    std::lock_guard lock(mutex_);
    return results_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> results_;
};

// A scripted backend for the test; uninstalled afterwards.
class ScriptedDisks : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = scripted::ScriptedBackend::create();
    backend->install();
  }
  void TearDown() override { scripted::ScriptedBackend::uninstall(); }

  // A USB whole disk `name` with NTFS volumes numbered 1..count.
  DiskFacts addUsbDisk(const std::string& name, unsigned count = 1,
                       const std::string& fsType = "ntfs") {
    auto whole = scripted::ScriptedBackend::wholeDisk(name);
    backend->put(whole);
    for (unsigned n = 1; n <= count; ++n) {
      backend->put(scripted::ScriptedBackend::volume(name + std::to_string(n), whole, n, fsType,
                                                     "VOL" + std::to_string(n)));
    }
    return whole;
  }

  std::shared_ptr<scripted::ScriptedBackend> backend;
};

}  // namespace disks_test
