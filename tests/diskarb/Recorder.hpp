// Collects what a session's callbacks report, from any thread, and lets a
// test wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/diskarb/DiskArbitration.hpp"

namespace diskarb_test {

// One recorded callback. kind and bsdName come from every callback, keys from "changed" callbacks,
// and status and message from completions.
struct Event {
  Event() = default;
  Event(std::string k, std::string name, std::vector<std::string> changed = {})
      : kind(std::move(k)), bsdName(std::move(name)), keys(std::move(changed)) {}

  std::string kind;  // "appeared", "disappeared", "changed", "peek", "completed"
  std::string bsdName;
  std::vector<std::string> keys;
  platform::diskarb::DAReturn status = 0;
  std::string message;
  // Tells a dissenter with no status string apart from one with an empty string, since `message`
  // becomes "" in both cases.
  bool hasMessage = false;
  bool onGlobalQueue = false;
  std::thread::id thread;
};

class Recorder {
 public:
  void add(Event event) {
    // The queue and thread are taken from the calling thread before locking, so they describe
    // where the callback ran.
    event.onGlobalQueue = platform::dispatch::globalQueue()->isCurrent();
    event.thread = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    // Wakes every `waitFor` caller; each one rechecks its count under the lock.
    changed_.notify_all();
  }

  // Waits until at least `count` events were recorded (at most 5 s).
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Returns the predicate's result, so it gives false when fewer than `count` events exist after
    // 5 s. The count includes all events since the last `clear`, not only new ones.
    return changed_.wait_for(lock, std::chrono::seconds(5),
                             [&] { return events_.size() >= count; });
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so callers can iterate over it without holding the lock.
    return events_;
  }

  // Keeps only kind and name, dropping keys and completion fields.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.kind + " " + e.bsdName);
    return out;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // Registers the four notification callbacks.
  void listen(const platform::diskarb::DASessionRef& session) {
    using namespace platform::diskarb;
    // Each lambda captures `this`, so the Recorder must outlive the registrations. The tokens are
    // kept so the callbacks can be unregistered.
    tokens.push_back(DARegisterDiskPeekCallback(session, 0, [this](const DADiskRef& d) {
      add({"peek", d->bsdName()});
    }));
    tokens.push_back(DARegisterDiskAppearedCallback(session, [this](const DADiskRef& d) {
      add({"appeared", d->bsdName()});
    }));
    tokens.push_back(DARegisterDiskDisappearedCallback(session, [this](const DADiskRef& d) {
      add({"disappeared", d->bsdName()});
    }));
    tokens.push_back(DARegisterDiskDescriptionChangedCallback(
        session, [this](const DADiskRef& d, const std::vector<std::string>& keys) {
          add({"changed", d->bsdName(), keys});
        }));
  }

  // A completion that records itself.
  platform::diskarb::DADiskMountCallback completion() {
    return [this](const platform::diskarb::DADiskRef& d,
                  const platform::diskarb::DADissenterRef& dissenter) {
      // The disk may be null, in which case the name is recorded as empty.
      Event e{"completed", d ? d->bsdName() : ""};
      e.status = platform::diskarb::DADissenterGetStatus(dissenter);
      auto text = platform::diskarb::DADissenterGetStatusString(dissenter);
      e.message = text.value_or("");
      e.hasMessage = text.has_value();
      add(std::move(e));
    };
  }

  std::vector<platform::diskarb::DACallbackToken> tokens;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace diskarb_test
