// The disk cache: events from changes, changed keys, atomic announcement.
#include <gtest/gtest.h>

#include "platform/diskarb/DiskStore.hpp"
#include "platform/diskarb/Keys.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"

namespace platform::diskarb {
namespace {

using scripted::ScriptedBackend;

// Indexes `kinds` by the enum's integer value, so it relies on DiskEvent kinds being ordered
// appeared, changed, disappeared.
std::string text(const DiskEvent& e) {
  static const char* kinds[] = {"appeared", "changed", "disappeared"};
  std::string s = std::string(kinds[static_cast<int>(e.kind)]) + " " + e.bsdName;
  for (const auto& key : e.changedKeys) s += " " + key;
  return s;
}

TEST(DiskStore, ReportsAppearedChangedAndDisappearedWithTheChangedKeys) {
  DiskStore store;
  std::vector<std::string> seen;
  // `false`: disks already in the store are not announced to this subscriber.
  store.subscribe([&](const DiskEvent& e) { seen.push_back(text(e)); }, false);

  auto whole = ScriptedBackend::loopDisk("loop1", "/tmp/x.img");
  auto part = ScriptedBackend::volume("loop1p1", whole, 1, "ntfs", "OLD");
  store.put(whole);
  store.put(part);
  store.put(part);  // nothing changed: no event
  part.idLabel = "NEW";
  part.mountPoints = {"/media/root/NEW"};
  store.put(part);
  store.remove("loop1p1");
  store.remove("loop1p1");  // already gone: no event

  EXPECT_EQ(seen, (std::vector<std::string>{
                      "appeared loop1",
                      "appeared loop1p1",
                      "changed loop1p1 DAVolumeName DAVolumePath",
                      "disappeared loop1p1",
                  }));
}

TEST(DiskStore, KeepsTheFirstAppearanceTime) {
  DiskStore store;
  auto disk = ScriptedBackend::wholeDisk("sdb");
  store.put(disk);
  // This copies the appearance time recorded at the first put.
  auto first = store.find("sdb")->description.at(kDADiskDescriptionAppearanceTimeKey);
  disk.size *= 2;
  // A later put with a zero appearance time and a different size must not replace the stored time.
  disk.appearanceTime = 0;
  store.put(disk);
  EXPECT_EQ(store.find("sdb")->description.at(kDADiskDescriptionAppearanceTimeKey), first);
}

TEST(DiskStore, SubscribingWithAnnouncementTellsOfPresentDisksFirst) {
  DiskStore store;
  store.put(ScriptedBackend::wholeDisk("sdb"));
  store.put(ScriptedBackend::wholeDisk("sdc"));
  std::vector<std::string> seen;
  // `true`: the disks already present are announced as "appeared" (sdb, then sdc) before later
  // events. After unsubscribe, sde is not seen.
  auto id = store.subscribe([&](const DiskEvent& e) { seen.push_back(text(e)); }, true);
  store.put(ScriptedBackend::wholeDisk("sdd"));
  store.unsubscribe(id);
  store.put(ScriptedBackend::wholeDisk("sde"));
  EXPECT_EQ(seen, (std::vector<std::string>{"appeared sdb", "appeared sdc", "appeared sdd"}));
}

TEST(DiskStore, FindsMountPointsAndPartitionsAndClearsPartitionsFirst) {
  DiskStore store;
  auto whole = ScriptedBackend::wholeDisk("sdb");
  auto one = ScriptedBackend::volume("sdb1", whole, 1, "ntfs", "A");
  auto two = ScriptedBackend::volume("sdb2", whole, 2, "exfat", "B");
  two.mountPoints = {"/media/root/B"};
  store.put(whole);
  store.put(one);
  store.put(two);
  // A trailing slash on the queried mount point still matches, but a parent directory of a mount
  // point does not.
  EXPECT_EQ(store.bsdNameForMountPoint("/media/root/B/"), "sdb2");
  EXPECT_EQ(store.bsdNameForMountPoint("/media/root"), std::nullopt);
  EXPECT_EQ(store.partitionsOf("sdb"), (std::vector<std::string>{"sdb1", "sdb2"}));

  std::vector<std::string> seen;
  store.subscribe([&](const DiskEvent& e) { seen.push_back(text(e)); }, false);
  // Clearing reports partitions before their whole disk, here in reverse order of insertion: sdb2,
  // sdb1, then sdb.
  store.clear();
  EXPECT_EQ(seen,
            (std::vector<std::string>{"disappeared sdb2", "disappeared sdb1", "disappeared sdb"}));
  EXPECT_TRUE(store.all().empty());
}

}  // namespace
}  // namespace platform::diskarb
