/*
 * Keeps observers as shared entries in a vector guarded by one mutex. addObserver appends an entry
 * with a fresh id, and removeObserver flags the entry as removed and erases it. post copies the
 * vector under the lock and calls the matching blocks outside it.
 */
#include "platform/foundation/NotificationCenter.hpp"

#include <algorithm>
#include <atomic>

namespace platform::foundation {

struct NotificationCenter::Entry {
  std::uint64_t id;
  std::string name;
  std::optional<plist::Value> object;
  Block block;
  // Atomic because a post on another thread may hold this entry in an older snapshot; it reads the
  // flag and skips the entry.
  std::atomic<bool> removed{false};
};

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

ObserverToken NotificationCenter::addObserver(std::string name, std::optional<plist::Value> object,
                                              Block block) {
  auto entry = std::make_shared<Entry>();
  entry->name = std::move(name);
  entry->object = std::move(object);
  entry->block = std::move(block);
  std::lock_guard lock(mutex_);
  // Ids are taken under the lock, so they are unique and increasing from 1.
  entry->id = nextId_++;
  entries_.push_back(entry);
  return ObserverToken{entry->id};
}

void NotificationCenter::removeObserver(ObserverToken token) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const auto& e) { return e->id == token.id; });
  if (it == entries_.end()) return;
  (*it)->removed = true;
  entries_.erase(it);
}

void NotificationCenter::post(std::string name, std::optional<plist::Value> object,
                              plist::Dictionary userInfo) {
  post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
  // Observers run without the lock held, from a snapshot, so that they can
  // add, remove and post themselves.
  std::vector<std::shared_ptr<Entry>> snapshot;
  {
    std::lock_guard lock(mutex_);
    // Copying the shared pointers keeps every entry alive for the loop, even if it is erased
    // meanwhile.
    snapshot = entries_;
  }
  for (const auto& entry : snapshot) {
    if (entry->removed) continue;
    if (!entry->name.empty() && entry->name != notification.name) continue;
    // An entry with an object matches only a notification carrying an equal object; an entry
    // without one matches any object.
    if (entry->object && !(notification.object && *entry->object == *notification.object)) {
      continue;
    }
    entry->block(notification);
  }
}

}  // namespace platform::foundation
