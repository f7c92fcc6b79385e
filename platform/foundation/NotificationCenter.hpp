// The stand-in for NSNotificationCenter's default centre: in-process
// notifications by name and object. Observers run synchronously on the
// thread that posts, in the order they were added.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/plist/Value.hpp"

namespace platform::foundation {

struct Notification {
  std::string name;
  std::optional<plist::Value> object;  // a BSD name, a bundle identifier ...
  plist::Dictionary userInfo;
};

// Identifies one observer for removeObserver; 0 is never handed out.
struct ObserverToken {
  std::uint64_t id = 0;
  friend bool operator==(const ObserverToken&, const ObserverToken&) = default;
};

class NotificationCenter {
 public:
  using Block = std::function<void(const Notification&)>;

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  static NotificationCenter& defaultCenter();

  // Calls `block` for notifications named `name` (every name when empty)
  // whose object equals `object` (every object when none).
  ObserverToken addObserver(std::string name, std::optional<plist::Value> object, Block block);
  // After this returns, the observer is not called again, also not by a post
  // that is running on another thread and has not reached it yet.
  void removeObserver(ObserverToken token);

  // Runs the matching observers now, on this thread. Observers added while
  // it runs are called from the next post on; observers may add and remove
  // observers and post again.
  void post(std::string name, std::optional<plist::Value> object = std::nullopt,
            plist::Dictionary userInfo = {});
  void post(const Notification& notification);

 private:
  struct Entry;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
  std::uint64_t nextId_ = 1;
};

}  // namespace platform::foundation
