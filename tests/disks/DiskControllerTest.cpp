// The disk controller's known-disk set: recording, whole-disk linking, the
// visible list, lookups by rules, the mount-point map, delegates and refresh.
#include <gtest/gtest.h>

#include "app/disks/Diagnostics.hpp"
#include "app/disks/DiskController.hpp"
#include "platform/diskarb/Keys.hpp"
#include "platform/diskarb/PartitionName.hpp"
#include "tests/disks/DiskTestSupport.hpp"

using namespace app::disks;

namespace da = platform::diskarb;
namespace plist = platform::plist;
using disks_test::LineCapture;
using disks_test::RecordingDelegate;
using disks_test::waitUntil;
using plist::Dictionary;
using Scripted = da::scripted::ScriptedBackend;

namespace {

// Tests how the controller turns disk appearance, change and disappearance callbacks into its
// known-disk set. Each device is recorded once by identity key, partitions are linked to a
// whole-disk parent, CoreStorage whole disks are linked to a host disk, and delegates hear of each
// recorded disk. The fixture installs one RecordingDelegate as delegate, app-launch delegate and
// mount delegate, so a single call log shows the order of every notice. Other cases cover the
// visible list with the system disk first, the mount-point map, reload, refresh, release and
// selecting known disks by rules, either leniently or strictly.
std::string part(const std::string& whole, unsigned n) { return *da::DAPartitionBSDName(whole, n); }

// Adds the prefix system: to the entry the controller flags as the system disk, so tests see both
// its position and its flag.
std::vector<std::string> names(const std::vector<DiskPtr>& disks) {
  std::vector<std::string> out;
  for (const auto& d : disks) out.push_back((d->isSystem() ? "system:" : "") + d->identityKey());
  return out;
}

// Lists identity keys in the set's iteration order, with no system marker.
std::vector<std::string> names(const DiskSet& disks) {
  std::vector<std::string> out;
  for (const auto& d : disks) out.push_back(d->identityKey());
  return out;
}

}  // namespace

class DiskControllerTest : public disks_test::ScriptedDisks {
 protected:
  void SetUp() override {
    ScriptedDisks::SetUp();
    recorder = std::make_shared<RecordingDelegate>();
    controller = DiskController::create(recorder);
    controller->setDelegateAppLaunch(recorder);
    controller->setMountDelegate(recorder);
  }
  void TearDown() override {
    disks_test::releaseController(controller);
    ScriptedDisks::TearDown();
  }
  bool waitKnown(std::size_t count) {
    // Polls, because disks arrive through backend notices after the call that adds them returns.
    // It is true once the count is reached within waitUntil's default time.
    return waitUntil([&] { return controller->knownDisks().size() == count; });
  }
  da::DADiskRef ref(const std::string& name) {
    // Each call makes a new ref for the name on the controller's current session, which changes
    // after refresh.
    return da::DADiskCreateFromBSDName(controller->diskSession(), name);
  }

  std::shared_ptr<RecordingDelegate> recorder;
  std::shared_ptr<DiskController> controller;
};

TEST_F(DiskControllerTest, RecordsDisksAndTellsBothDelegatesOncePerDisk) {
  LineCapture lines;
  addUsbDisk("sdb", 2);
  ASSERT_TRUE(waitKnown(3));
  // Each of the three disks gives an appeared call and an appearedAtAppLoad call, so six calls
  // mean every notice has arrived.
  ASSERT_TRUE(waitUntil([&] { return recorder->calls().size() == 6; }));
  EXPECT_EQ(recorder->calls(),
            (std::vector<std::string>{"appeared sdb", "appearedAtAppLoad sdb", "appeared sdb1",
                                      "appearedAtAppLoad sdb1", "appeared sdb2",
                                      "appearedAtAppLoad sdb2"}));
  EXPECT_EQ(names(controller->knownDisks()), (std::vector<std::string>{"sdb", "sdb1", "sdb2"}));

  // Peek comes before appeared, both as debug lines with the disk's description.
  auto all = lines.lines();
  ASSERT_GE(all.size(), 2u);
  // rfind at position 0 tests for a prefix. Debug lines are quoted, hence the leading quote.
  EXPECT_EQ(all[0].rfind("\"[\u2795]diskPeekCallback:<DADisk ", 0), 0u) << all[0];
  EXPECT_EQ(all[1].rfind("\"[\u2795]diskAppearedCallback:<DADisk ", 0), 0u) << all[1];
  EXPECT_NE(all[1].find("{id = /dev/sdb}\""), std::string::npos) << all[1];

  // The same disk announced again (a new object) is written but not recorded twice.
  auto before = controller->findKnownDisk(ref("sdb1"));
  lines.clear();
  // A direct callback with a fresh ref still writes its debug line, but the device is already
  // known, so neither the entry nor the delegate log changes.
  controller->diskAppearedCallback(ref("sdb1"));
  EXPECT_EQ(lines.lines().size(), 1u);
  EXPECT_EQ(controller->findKnownDisk(ref("sdb1")), before);
  EXPECT_EQ(recorder->count("appeared sdb1"), 1u);

  // Each recorded disk left its text for the feedback.
  bool found = false;
  // The disk-info set is shared with other tests, so this looks for one sdb2 entry instead of
  // comparing the whole set.
  for (const auto& text : diagnostics::disksInfo()) {
    if (text.rfind("Visuable Disk - {", 0) == 0 &&
        text.find("DAMediaBSDName = sdb2;") != std::string::npos) {
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(DiskControllerTest, LinksPartitionsToTheKnownWholeDisk) {
  addUsbDisk("sdb", 2);
  ASSERT_TRUE(waitKnown(3));
  auto whole = controller->findKnownDisk(ref("sdb"));
  auto p1 = controller->findKnownDisk(ref("sdb1"));
  auto p2 = controller->findKnownDisk(ref("sdb2"));
  ASSERT_TRUE(whole && p1 && p2);

  // The known whole-disk entry is the parent built for the partition recorded last.
  EXPECT_EQ(p2->parent(), whole);
  EXPECT_EQ(names(whole->children()), std::vector<std::string>{"sdb2"});
  // The partition recorded earlier keeps the parent it was given then.
  ASSERT_TRUE(p1->parent());
  // sdb1 got a parent object that is equal to the known whole disk but is a different object. That
  // object gathered both partitions as children, while the known entry has only sdb2.
  EXPECT_NE(p1->parent(), whole);
  EXPECT_TRUE(p1->parent()->isEqual(*whole));
  EXPECT_EQ(names(p1->parent()->children()), (std::vector<std::string>{"sdb1", "sdb2"}));
  // A rebuilt whole disk points to a separate object for itself.
  ASSERT_TRUE(whole->parent());
  EXPECT_NE(whole->parent(), whole);
  EXPECT_TRUE(whole->parent()->isEqual(*whole));
  // wholeDiskOfDisk goes through the known set rather than the stored parent, so for p1 it yields
  // the known entry.
  EXPECT_EQ(controller->wholeDiskOfDisk(p1), whole);
}

// A partition whose whole disk the controller has not heard of: it builds a
// Disk for the whole disk and records both.
TEST_F(DiskControllerTest, PartitionOfAnUnknownWholeDisk) {
  // The disks live on a second backend that only the test's session sees, so
  // the controller hears of the partition alone, through its callback.
  auto other = Scripted::create();
  // The volume facts take the whole-disk facts, which ties sdd1 to sdd on this second backend.
  auto wholeFacts = Scripted::wholeDisk("sdd");
  other->put(wholeFacts);
  other->put(Scripted::volume(part("sdd", 1), wholeFacts, 1, "ntfs", "DATA"));
  auto session = da::DASessionCreate(other);

  // Only this call tells the controller of the device; it builds and records the sdd entry itself
  // from the partition's session.
  controller->diskAppearedCallback(da::DADiskCreateFromBSDName(session, "sdd1"));

  auto known = controller->knownDisks();
  EXPECT_EQ(names(known), (std::vector<std::string>{"sdd", "sdd1"}));
  auto partition = controller->findKnownDisk(da::DADiskCreateFromBSDName(session, "sdd1"));
  auto whole = controller->findKnownDisk(da::DADiskCreateFromBSDName(session, "sdd"));
  ASSERT_TRUE(partition && whole);
  EXPECT_EQ(partition->parent(), whole);
  EXPECT_EQ(names(whole->children()), std::vector<std::string>{"sdd1"});
  // Only the partition reaches the delegates; the whole disk built for it is recorded but not
  // announced.
  EXPECT_EQ(recorder->calls(),
            (std::vector<std::string>{"appeared sdd1", "appearedAtAppLoad sdd1"}));
}

TEST_F(DiskControllerTest, PartitionWithoutAWholeDiskIsRecordedWithoutParent) {
  // A description that names no device of any session: no whole disk to find.
  auto lone = Disk::createWithSnapshots(std::make_shared<const da::DADisk>(nullptr, "sdx1"), false,
                                        Dictionary{{da::kDADiskDescriptionMediaWholeKey, false},
                                                   {da::kDADiskDescriptionVolumePathKey,
                                                    plist::Url::fileUrl("/media/nameless", true)}},
                                        std::nullopt);
  controller->addOrUpdateDisk(lone);
  EXPECT_EQ(controller->findKnownDisk(lone->diskRef()), lone);
  EXPECT_FALSE(lone->parent());
  // A mounted volume without a BSD name is mapped to the empty name.
  auto map = controller->mountedVolumePathBsdNameDict();
  ASSERT_EQ(map.count("/media/nameless"), 1u);
  EXPECT_EQ(map.at("/media/nameless"), "");
}

TEST_F(DiskControllerTest, CoreStorageWholeDiskIsLinkedToItsHostDisk) {
  // Disks with a null session and explicit description and registry snapshots, so linking depends
  // only on these dictionaries.
  auto make = [](const std::string& name, Dictionary description, Dictionary io) {
    return Disk::createWithSnapshots(std::make_shared<const da::DADisk>(nullptr, name), false,
                                     std::move(description), std::move(io));
  };
  Dictionary logical{{da::kDADiskDescriptionMediaWholeKey, true},
                     {da::kDADiskDescriptionMediaLeafKey, true},
                     {da::kDADiskDescriptionDevicePathKey, "IOService:/host"}};
  LineCapture lines;
  // Without a leaf key this disk would match itself as its own host.
  auto orphan = make("cs1",
                     {{da::kDADiskDescriptionMediaWholeKey, true},
                      {da::kDADiskDescriptionDevicePathKey, "IOService:/lonely"}},
                     {{"CoreStorage", true}});
  controller->addOrUpdateDisk(orphan);
  // The CoreStorage flag makes the controller look for a host with the same device path. None is
  // known, so it writes this line once and records the disk without a parent.
  EXPECT_EQ(lines.lines(), std::vector<std::string>{
                               "Couldn't find the WHOLE disk, this should really be handled"});
  EXPECT_FALSE(orphan->parent());
  EXPECT_EQ(controller->findKnownDisk(orphan->diskRef()), orphan);

  // The host: a whole disk with that device path that is no leaf.
  auto host = make("host",
                   {{da::kDADiskDescriptionMediaWholeKey, true},
                    {da::kDADiskDescriptionMediaLeafKey, false},
                    {da::kDADiskDescriptionDevicePathKey, "IOService:/host"}},
                   {});
  controller->addOrUpdateDisk(host);
  // CoreStorage given as 1 instead of true still counts, following the rule that a flag is a
  // number equal to one.
  auto linked = make("cs2", logical, {{"CoreStorage", 1}});
  controller->addOrUpdateDisk(linked);
  // host is known and whole, is no leaf and shares IOService:/host, so it becomes the parent and
  // takes cs2 as a child.
  EXPECT_EQ(linked->parent(), host);
  EXPECT_EQ(names(host->children()), std::vector<std::string>{"cs2"});

  // A whole disk that is not CoreStorage is recorded without any link.
  auto plain = make("plain", logical, {});
  controller->addOrUpdateDisk(plain);
  EXPECT_FALSE(plain->parent());
  // Still only the orphan's line: a whole disk that is not CoreStorage makes no search, so it
  // writes nothing.
  EXPECT_EQ(lines.lines().size(), 1u);
}

TEST_F(DiskControllerTest, MountPointMapRemembersUnmountedVolumes) {
  auto whole = Scripted::wholeDisk("sdb");
  backend->put(whole);
  auto volume = Scripted::volume("sdb1", whole, 1, "ntfs", "DATA");
  volume.mountPoints = {"/media/root/DATA"};
  backend->put(volume);
  ASSERT_TRUE(waitKnown(2));
  // The map runs from mount path to BSD name.
  EXPECT_EQ(controller->mountedVolumePathBsdNameDict(),
            (std::map<std::string, std::string>{{"/media/root/DATA", "sdb1"}}));
  // The disappearance keeps the entry: the window looks up unmounted volumes there.
  backend->remove("sdb1");
  ASSERT_TRUE(waitKnown(1));
  EXPECT_EQ(controller->mountedVolumePathBsdNameDict().count("/media/root/DATA"), 1u);
}

TEST_F(DiskControllerTest, DescriptionChangesRefreshAndDisappearancesRemove) {
  addUsbDisk("sdb", 1);
  ASSERT_TRUE(waitKnown(2));
  auto volume = controller->findKnownDisk(ref("sdb1"));
  backend->change("sdb1", [](da::DiskFacts& f) { f.idLabel = "NEWNAME"; });
  ASSERT_TRUE(waitUntil([&] { return recorder->count("changed sdb1 DAVolumeName") == 1; }));
  EXPECT_EQ(volume->displayName(), "NEWNAME");

  backend->remove("sdb1");
  ASSERT_TRUE(waitUntil([&] { return recorder->count("disappeared sdb1") == 1; }));
  EXPECT_FALSE(controller->findKnownDisk(
      std::make_shared<const da::DADisk>(controller->diskSession(), "sdb1")));

  // Notifications about disks never recorded are written and ignored.
  LineCapture lines;
  auto stranger = std::make_shared<const da::DADisk>(controller->diskSession(), "sdq9");
  controller->diskDisappearedCallback(stranger);
  controller->diskDescriptionChangedCallback(stranger, {"DAVolumeName"});
  ASSERT_EQ(lines.lines().size(), 1u);
  EXPECT_EQ(lines.lines()[0].rfind("\"[\u2796]-diskDisappearedCallback:<DADisk ", 0), 0u);
  EXPECT_EQ(recorder->count("disappeared sdq9"), 0u);
}

TEST_F(DiskControllerTest, VisibleDisksPutTheSystemDiskFirstThenSortByName) {
  // "/" lives on an internal disk, so its volume is not listed a second time.
  auto system = Scripted::wholeDisk("sda");
  // An empty connection bus and non-removable drive and media make sda internal, so the visibility
  // filter leaves it out.
  system.drive->connectionBus = "";
  system.drive->removable = system.drive->mediaRemovable = false;
  backend->put(system);
  auto root = Scripted::volume("sda1", system, 1, "ext4", "root");
  root.mountPoints = {"/"};
  backend->put(root);
  auto usb = Scripted::wholeDisk("sdb");
  backend->put(usb);
  // Partition numbers 2 and 10 give names whose string order differs from their numeric order.
  for (unsigned n : {2u, 10u}) backend->put(Scripted::volume(part("sdb", n), usb, n, "ntfs", "V"));
  // sda, sda1, sdb and the two sdb partitions make five.
  ASSERT_TRUE(waitKnown(5));

  // Plain string order: sdb10 before sdb2.
  EXPECT_EQ(names(controller->visibleDisks()),
            (std::vector<std::string>{"system:sda1", "sdb10", "sdb2"}));
  // systemDisk is a separate object flagged as system; the known sda1 entry stays unflagged.
  EXPECT_TRUE(controller->systemDisk()->isSystem());
  EXPECT_EQ(controller->findKnownDisk(ref("sda1"))->isSystem(), false);

  // A root volume that passes the filter is listed twice.
  backend->change("sda", [](da::DiskFacts& f) { f.drive->connectionBus = "usb"; });
  backend->change("sda1", [](da::DiskFacts& f) { f.drive->connectionBus = "usb"; });
  // Now sda1 passes the filter too, so it appears once as the system entry and once as an ordinary
  // entry, four entries in all.
  ASSERT_TRUE(waitUntil([&] { return controller->visibleDisks().size() == 4; }));
  EXPECT_EQ(names(controller->visibleDisks()),
            (std::vector<std::string>{"system:sda1", "sda1", "sdb10", "sdb2"}));
}

TEST_F(DiskControllerTest, WithoutARootVolumeTheListHasNoSystemDisk) {
  addUsbDisk("sdb", 1);
  ASSERT_TRUE(waitKnown(2));
  // The system disk comes from the machine's real root, so this case runs only where / is not on a
  // block device.
  if (controller->systemDisk()) GTEST_SKIP() << "this machine's / is on a block device";
  EXPECT_EQ(names(controller->visibleDisks()), std::vector<std::string>{"sdb1"});
}

TEST_F(DiskControllerTest, ReloadDiskReplacesTheKnownEntryAndLinksAFreshParent) {
  addUsbDisk("sdb", 1);
  ASSERT_TRUE(waitKnown(2));
  auto whole = controller->findKnownDisk(ref("sdb"));
  auto fresh = Disk::create(ref("sdb1"));
  // reloadDisk puts the given object in place of the known entry and builds a new parent for it.
  // That parent is equal to the known sdb but is a separate object and has no children.
  controller->reloadDisk(fresh->diskRef(), fresh);
  EXPECT_EQ(controller->findKnownDisk(ref("sdb1")), fresh);
  ASSERT_TRUE(fresh->parent());
  EXPECT_TRUE(fresh->parent()->isEqual(*whole));
  EXPECT_NE(fresh->parent(), whole);
  EXPECT_TRUE(fresh->parent()->children().empty());
  // The replacement keeps the count at two.
  EXPECT_EQ(controller->knownDisks().size(), 2u);
}

TEST_F(DiskControllerTest, RefreshAnnouncesEveryDiskAgain) {
  addUsbDisk("sdb", 2);
  ASSERT_TRUE(waitUntil([&] { return recorder->calls().size() == 6; }));
  auto oldSession = controller->diskSession();
  controller->refresh();
  // refresh opens a new session and the backend announces all three disks again. Every delegate
  // notice doubles, while the known set keeps one entry per device.
  EXPECT_NE(controller->diskSession(), oldSession);
  ASSERT_TRUE(waitUntil([&] { return recorder->calls().size() == 12; }));
  for (const auto& name : {"sdb", "sdb1", "sdb2"}) {
    EXPECT_EQ(recorder->count(std::string("appeared ") + name), 2u) << name;
    EXPECT_EQ(recorder->count(std::string("appearedAtAppLoad ") + name), 2u) << name;
  }
  EXPECT_EQ(controller->knownDisks().size(), 3u);
}

TEST_F(DiskControllerTest, ReleasedControllerFreesItsDisks) {
  addUsbDisk("sdb", 3);
  ASSERT_TRUE(waitKnown(4));
  std::vector<std::weak_ptr<Disk>> watched;
  for (const auto& disk : controller->knownDisks()) {
    // Parents are watched as well, since a partition may hold a parent object that is not itself
    // in the known set.
    watched.emplace_back(disk);
    if (auto parent = disk->parent()) watched.emplace_back(parent);
  }
  disks_test::releaseController(controller);
  EXPECT_TRUE(waitUntil([&] {
    return std::all_of(watched.begin(), watched.end(), [](const auto& w) { return w.expired(); });
  }));
  // Later events reach no one.
  backend->put(Scripted::wholeDisk("sdc"));
  // The short 0.2 second wait passes only if no notice arrives in that time.
  EXPECT_FALSE(waitUntil([&] { return recorder->count("appeared sdc") > 0; }, 0.2));
}

// ---- selecting known disks by rules ----------------------------------------------------

struct MatchCase {
  const char* name;
  Dictionary rules;
  std::vector<std::string> lenient;  // knownDisks(matching:)
  std::vector<std::string> strict;   // disks(matching:in:)
};

class DiskMatchingTest : public DiskControllerTest,
                         public ::testing::WithParamInterface<MatchCase> {};

// Three disks with null sessions are recorded directly. Each rule table is then checked leniently
// against the controller's known disks and strictly against the same set through the static disks
// function.
TEST_P(DiskMatchingTest, LenientOverKnownDisksStrictOverAGivenSet) {
  const auto& c = GetParam();
  // disk "a": no leaf key anywhere; "b": leaf false; "c": the rule value only
  // in the registry properties.
  auto make = [](const std::string& name, Dictionary description, Dictionary io) {
    return Disk::createWithSnapshots(std::make_shared<const da::DADisk>(nullptr, name), false,
                                     std::move(description), std::move(io));
  };
  DiskSet all{
      make("a", {{da::kDADiskDescriptionMediaWholeKey, false}}, {}),
      make("b",
           {{da::kDADiskDescriptionMediaWholeKey, true},
            {da::kDADiskDescriptionMediaLeafKey, false}},
           {}),
      make("c", {{da::kDADiskDescriptionMediaWholeKey, false}}, {{"Open", 1}}),
  };
  for (const auto& disk : all) controller->addOrUpdateDisk(disk);
  // Lenient matching lets an absent key hold when the rule asks for false or an empty string;
  // strict matching never lets an absent key hold.
  EXPECT_EQ(names(controller->knownDisks(c.rules)), c.lenient) << c.name;
  EXPECT_EQ(names(DiskController::disks(c.rules, all)), c.strict) << c.name;
}

// Each row gives the rules and the names expected in both modes. The lists differ only in rows
// where some disk lacks the rule's key.
INSTANTIATE_TEST_SUITE_P(
    Table, DiskMatchingTest,
    ::testing::Values(
        MatchCase{"empty rules keep every disk", {}, {"a", "b", "c"}, {"a", "b", "c"}},
        MatchCase{"leaf false: absent counts as false only when lenient",
                  {{da::kDADiskDescriptionMediaLeafKey, false}},
                  {"a", "b", "c"},
                  {"b"}},
        MatchCase{"whole true: absent never matches",
                  {{da::kDADiskDescriptionMediaWholeKey, true}},
                  {"b"},
                  {"b"}},
        MatchCase{"true equals 1", {{da::kDADiskDescriptionMediaWholeKey, 1}}, {"b"}, {"b"}},
        MatchCase{"registry properties are looked at when the description lacks the key",
                  {{"Open", true}},
                  {"c"},
                  {"c"}},
        MatchCase{"empty string holds for an absent key when lenient",
                  {{da::kDADiskDescriptionVolumeNameKey, ""}},
                  {"a", "b", "c"},
                  {}},
        MatchCase{"every rule must hold",
                  {{da::kDADiskDescriptionMediaWholeKey, false}, {"Open", 1}},
                  {"c"},
                  {"c"}}));
