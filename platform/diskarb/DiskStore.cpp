// The cache of present disks and the events its changes make.
#include <algorithm>

#include "platform/diskarb/DiskStore.hpp"

namespace platform::diskarb {

namespace {

// Collects every key whose value differs between the two descriptions, plus keys present in only
// one of them. A change of value type also counts, even where == would call the values equal.
// Example: before {A:1, B:2}, after {B:3, C:4} gives A, B, C. The result is sorted, as DiskEvent
// promises for changedKeys.
std::vector<std::string> changedKeys(const plist::Dictionary& before,
                                     const plist::Dictionary& after) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : before) {
    auto it = after.find(key);
    if (it == after.end() || !(it->second == value) || it->second.type() != value.type()) {
      keys.push_back(key);
    }
  }
  for (const auto& [key, value] : after) {
    if (before.find(key) == before.end()) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// A lone "/" is kept, so the root stays "/". Example: "/mnt/x//" becomes "/mnt/x"; an empty path
// stays empty.
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

void DiskStore::put(DiskFacts facts) {
  std::lock_guard lock(mutex_);
  auto it = disks_.find(facts.bsdName);
  if (it == disks_.end()) {
    // Zero means the backend gave no time, so the first put stamps the current time; a nonzero
    // time from the backend is kept.
    if (facts.appearanceTime == 0)
      facts.appearanceTime = plist::Date::now().secondsSinceReferenceDate;
    DiskRecord record{facts, makeDescription(facts)};
    std::string name = facts.bsdName;
    disks_.emplace(name, std::move(record));
    publish(DiskEvent{DiskEvent::Kind::Appeared, name, {}});
    return;
  }
  // The first appearance time is copied in before the description is built, so the appearance-time
  // key never shows up as changed.
  facts.appearanceTime = it->second.facts.appearanceTime;
  plist::Dictionary description = makeDescription(facts);
  auto keys = changedKeys(it->second.description, description);
  it->second.facts = std::move(facts);
  it->second.description = std::move(description);
  // A put whose facts give an identical description publishes nothing.
  if (!keys.empty())
    publish(DiskEvent{DiskEvent::Kind::DescriptionChanged, it->first, std::move(keys)});
}

void DiskStore::remove(const std::string& bsdName) {
  std::lock_guard lock(mutex_);
  auto it = disks_.find(bsdName);
  // Removing an unknown name is silent and publishes no event.
  if (it == disks_.end()) return;
  disks_.erase(it);
  publish(DiskEvent{DiskEvent::Kind::Disappeared, bsdName, {}});
}

void DiskStore::clear() {
  std::lock_guard lock(mutex_);
  // Partitions go before their whole disks (reverse name order).
  while (!disks_.empty()) {
    // The map sorts by name, and "sdb" sorts before "sdb1", so taking from the end removes sdb1
    // and then sdb. Each event is published after its erase, so a listener already sees the store
    // without that disk.
    auto last = std::prev(disks_.end());
    std::string name = last->first;
    disks_.erase(last);
    publish(DiskEvent{DiskEvent::Kind::Disappeared, name, {}});
  }
}

// Returns a copy, which stays valid after the lock is released and later puts replace the record.
std::optional<DiskRecord> DiskStore::find(const std::string& bsdName) const {
  std::lock_guard lock(mutex_);
  auto it = disks_.find(bsdName);
  if (it == disks_.end()) return std::nullopt;
  return it->second;
}

std::vector<DiskRecord> DiskStore::all() const {
  std::lock_guard lock(mutex_);
  std::vector<DiskRecord> records;
  records.reserve(disks_.size());
  for (const auto& [name, record] : disks_) records.push_back(record);
  return records;
}

// Both sides are normalised before comparing. The scan is linear over every disk and every mount
// point, and the first match in name order wins.
std::optional<std::string> DiskStore::bsdNameForMountPoint(const std::string& path) const {
  const std::string wanted = withoutTrailingSlash(path);
  std::lock_guard lock(mutex_);
  for (const auto& [name, record] : disks_) {
    for (const auto& mountPoint : record.facts.mountPoints) {
      if (withoutTrailingSlash(mountPoint) == wanted) return name;
    }
  }
  return std::nullopt;
}

std::optional<std::string> DiskStore::bsdNameForDeviceNumber(std::uint64_t deviceNumber) const {
  std::lock_guard lock(mutex_);
  for (const auto& [name, record] : disks_) {
    // When several disks share a device number, the first in name order is returned.
    if (record.facts.deviceNumber == deviceNumber) return name;
  }
  return std::nullopt;
}

std::vector<std::string> DiskStore::partitionsOf(const std::string& wholeBsdName) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, record] : disks_) {
    // Partitions are found by their wholeDisk field, not by name prefix, and come back in name
    // order.
    if (record.facts.wholeDisk && *record.facts.wholeDisk == wholeBsdName) names.push_back(name);
  }
  return names;
}

std::uint64_t DiskStore::subscribe(Listener listener, bool announcePresent) {
  std::lock_guard lock(mutex_);
  // The announcements go straight to the new listener while the lock is held, so no put or remove
  // can fall between them and the registration.
  if (announcePresent) {
    for (const auto& [name, record] : disks_) {
      listener(DiskEvent{DiskEvent::Kind::Appeared, name, {}});
    }
  }
  // Ids start at 1 and only increase, so an id is never reused.
  std::uint64_t id = nextId_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void DiskStore::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // An unknown id is ignored.
  listeners_.erase(id);
}

// `fn` gets a copy of the records but runs with the lock held. Calls back into the store from `fn`
// work because the mutex is recursive, while other threads' changes wait until `fn` returns.
void DiskStore::whileLocked(const std::function<void(const std::vector<DiskRecord>&)>& fn) const {
  std::lock_guard lock(mutex_);
  std::vector<DiskRecord> records;
  records.reserve(disks_.size());
  for (const auto& [name, record] : disks_) records.push_back(record);
  fn(records);
}

void DiskStore::publish(const DiskEvent& event) {
  // A listener may unsubscribe itself or others while we iterate: walk by id.
  std::uint64_t next = 0;
  while (true) {
    // Called with the store locked by put, remove or clear. lower_bound on the next id finds the
    // following listener even when the map changed during the previous call. A listener subscribed
    // during this walk has a higher id, so it hears this event too.
    auto it = listeners_.lower_bound(next);
    if (it == listeners_.end()) break;
    next = it->first + 1;
    // The copy keeps the function alive while it runs, even if it unsubscribes itself.
    Listener listener = it->second;
    listener(event);
  }
}

}  // namespace platform::diskarb
