// The backends' one cache of present disks. A backend puts each disk's facts
// here whenever they change; the store computes the description, works out
// which keys changed and tells its listeners (the sessions) in order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/diskarb/DiskFacts.hpp"
#include "platform/plist/Value.hpp"

namespace platform::diskarb {

struct DiskEvent {
  enum class Kind { Appeared, DescriptionChanged, Disappeared };
  Kind kind = Kind::Appeared;
  std::string bsdName;
  std::vector<std::string> changedKeys;  // DescriptionChanged only, sorted
};

struct DiskRecord {
  DiskFacts facts;
  plist::Dictionary description;
};

class DiskStore {
 public:
  // Listeners run on the thread that changed the store, with the store locked:
  // they must only queue the event (never call back into the store's users
  // synchronously). They may subscribe and unsubscribe (the lock is recursive).
  using Listener = std::function<void(const DiskEvent&)>;

  // Adds a disk (Appeared) or replaces its facts (DescriptionChanged with the
  // keys whose values differ, when any differ). The appearance time of a
  // disk already present is kept.
  void put(DiskFacts facts);
  // Removes a disk (Disappeared); nothing when it is not present.
  void remove(const std::string& bsdName);
  // Removes every disk (each Disappeared), e.g. when the service went away.
  void clear();

  std::optional<DiskRecord> find(const std::string& bsdName) const;
  std::vector<DiskRecord> all() const;  // sorted by BSD name
  // The disk whose mount points hold `path` (compared after removing a
  // trailing slash); nothing when none.
  std::optional<std::string> bsdNameForMountPoint(const std::string& path) const;
  // The disk with this device number (major and minor, as stat's st_dev);
  // nothing when none.
  std::optional<std::string> bsdNameForDeviceNumber(std::uint64_t deviceNumber) const;
  // Partitions of a whole disk, by BSD name.
  std::vector<std::string> partitionsOf(const std::string& wholeBsdName) const;

  // Adds a listener. With `announcePresent`, the listener first hears one
  // Appeared per present disk, atomically with the subscription, so that no
  // event is lost or doubled. Returns an id for unsubscribe.
  std::uint64_t subscribe(Listener listener, bool announcePresent);
  void unsubscribe(std::uint64_t id);
  // Runs `fn` with the present disks while no change can happen, so that a
  // caller can act on a consistent view (e.g. announce them and start
  // listening in one step).
  void whileLocked(const std::function<void(const std::vector<DiskRecord>&)>& fn) const;

 private:
  void publish(const DiskEvent& event);

  mutable std::recursive_mutex mutex_;
  std::map<std::string, DiskRecord, std::less<>> disks_;
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t nextId_ = 1;
};

}  // namespace platform::diskarb
