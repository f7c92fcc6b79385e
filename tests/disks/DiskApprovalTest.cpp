// Approval entries: adding and removing, registration while a list is not
// empty, the decision of the approval callbacks and refused requests.
#include <gtest/gtest.h>

#include "app/disks/DiskController.hpp"
#include "platform/diskarb/Keys.hpp"
#include "tests/disks/DiskTestSupport.hpp"

using namespace app::disks;

namespace da = platform::diskarb;
namespace plist = platform::plist;
using disks_test::LineCapture;
using disks_test::ResultLog;
using disks_test::waitUntil;
using plist::Dictionary;
using Scripted = da::scripted::ScriptedBackend;

// Exercises the controller's approval lists for mount, unmount and eject over scripted disks. Each
// entry is keyed by a disk or by a rules dictionary and has an optional message; duplicates are
// added once, the approval callback checks entries in insertion order, and the callback is
// registered only while its list has entries. Before each test the fixture creates a controller,
// adds two USB disks and waits until all five known disks are recorded. Refusals are read back
// through the dissenter that the callback returns.
class DiskApprovalTest : public disks_test::ScriptedDisks {
 protected:
  void SetUp() override {
    ScriptedDisks::SetUp();
    controller = DiskController::create();
    addUsbDisk("sdb", 2);           // sdb1, sdb2: ntfs
    addUsbDisk("sdc", 1, "exfat");  // sdc1: exfat
    // sdb with two partitions makes three disks and sdc with one makes two, so five known disks
    // means every announcement has arrived.
    ASSERT_TRUE(waitUntil([&] { return controller->knownDisks().size() == 5; }));
  }
  void TearDown() override {
    disks_test::releaseController(controller);
    ScriptedDisks::TearDown();
  }
  DiskPtr known(const std::string& name) {
    // A new ref is built for each lookup, and findKnownDisk matches it by device, so the helpers
    // always hand the controller its own recorded Disk object.
    return controller->findKnownDisk(da::DADiskCreateFromBSDName(controller->diskSession(), name));
  }
  // The message of the mount callback's decision; nothing when approved.
  std::optional<std::string> mountRefusal(const std::string& name) {
    auto dissenter = controller->approvalCallback(ApprovalKind::Mount, known(name)->diskRef());
    if (!dissenter) return std::nullopt;
    EXPECT_EQ(dissenter->status(), da::kDAReturnNotPermitted);
    return dissenter->statusString().value_or("<none>");
  }

  std::shared_ptr<DiskController> controller;
};

TEST_F(DiskApprovalTest, DuplicatesAreAddedOnce) {
  controller->addMountApproval(known("sdb1"), "no");
  controller->addMountApproval(known("sdb1"), "no");
  EXPECT_EQ(controller->approvals(ApprovalKind::Mount).size(), 1u);
  // The same disk with another message counts as a separate entry, so equality covers both the
  // disk and the message.
  controller->addMountApproval(known("sdb1"), "other text");
  EXPECT_EQ(controller->approvals(ApprovalKind::Mount).size(), 2u);
  // A new object for the same device is the same disk.
  controller->addMountApproval(Disk::create(known("sdb1")->diskRef()), "no");
  EXPECT_EQ(controller->approvals(ApprovalKind::Mount).size(), 2u);
  Dictionary rules{{da::kDADiskDescriptionVolumeKindKey, "ntfs"}};
  controller->addMountApproval(rules);
  // An omitted message, nullopt and the empty string all collapse into one rules entry, so the
  // count reaches 3 rather than 5.
  controller->addMountApproval(rules, std::nullopt);
  controller->addMountApproval(rules, "");
  EXPECT_EQ(controller->approvals(ApprovalKind::Mount).size(), 3u) << "no message is the empty one";
  EXPECT_TRUE(controller->approvals(ApprovalKind::Unmount).empty());
}

TEST_F(DiskApprovalTest, TheFirstRefusingEntryDecides) {
  controller->addMountApproval(known("sdb1"), "first");
  controller->addMountApproval(known("sdb1"), "second");
  controller->addMountApproval(known("sdb2"));
  // Both sdb1 entries refuse, and the earlier one decides, so the message is "first" and not
  // "second".
  EXPECT_EQ(mountRefusal("sdb1"), "first");
  EXPECT_EQ(mountRefusal("sdb2"), "") << "an entry without message refuses with the empty one";
  EXPECT_EQ(mountRefusal("sdc1"), std::nullopt);
  EXPECT_EQ(controller->approvalCallback(ApprovalKind::Unmount, known("sdb1")->diskRef()), nullptr)
      << "each kind has its own list";
}

TEST_F(DiskApprovalTest, RulesRefuseEveryMatchingKnownDisk) {
  controller->addMountApproval(Dictionary{{da::kDADiskDescriptionVolumeKindKey, "ntfs"}},
                               "NTFS off");
  EXPECT_EQ(mountRefusal("sdb1"), "NTFS off");
  EXPECT_EQ(mountRefusal("sdb2"), "NTFS off");
  EXPECT_EQ(mountRefusal("sdc1"), std::nullopt) << "another value";
  // sdb is a whole disk, and its description carries no volume kind for the rule to compare.
  EXPECT_EQ(mountRefusal("sdb"), std::nullopt) << "a whole disk lacks the key";

  // Registry properties are not consulted, and an empty rules entry never refuses.
  controller->addMountApproval(Dictionary{{"Open", false}}, "registry");
  controller->addMountApproval(Dictionary{}, "empty");
  EXPECT_EQ(mountRefusal("sdc1"), std::nullopt);
}

TEST_F(DiskApprovalTest, UnknownDisksAreApproved) {
  controller->addEjectApproval(Dictionary{{da::kDADiskDescriptionMediaWholeKey, true}});
  // This DADisk for sdz was never recorded, so the callback finds no known disk and approves.
  auto stranger = std::make_shared<const da::DADisk>(controller->diskSession(), "sdz");
  EXPECT_EQ(controller->approvalCallback(ApprovalKind::Eject, stranger), nullptr);
  EXPECT_NE(controller->approvalCallback(ApprovalKind::Eject, known("sdb")->diskRef()), nullptr);
}

TEST_F(DiskApprovalTest, CallbackIsRegisteredExactlyWhileTheListHasEntries) {
  EXPECT_FALSE(controller->isApprovalCallbackRegistered(ApprovalKind::Unmount));
  controller->addUnmountApproval(known("sdb1"), "a");
  controller->addUnmountApproval(known("sdb2"), "b");
  controller->addUnmountApproval(known("sdb1"), "c");
  EXPECT_TRUE(controller->isApprovalCallbackRegistered(ApprovalKind::Unmount));
  EXPECT_FALSE(controller->isApprovalCallbackRegistered(ApprovalKind::Mount));

  LineCapture lines;
  controller->removeUnmountApproval(known("sdb1"));
  // Removing by disk writes one line for each entry it drops. sdb1 has two entries, a and c, hence
  // two lines, and b keeps its place.
  EXPECT_EQ(lines.lines(), (std::vector<std::string>{"Disks are equal!", "Disks are equal!"}));
  ASSERT_EQ(controller->approvals(ApprovalKind::Unmount).size(), 1u);
  EXPECT_EQ(controller->approvals(ApprovalKind::Unmount)[0].message, "b");
  EXPECT_TRUE(controller->isApprovalCallbackRegistered(ApprovalKind::Unmount));

  controller->removeUnmountApproval(known("sdb2"));
  // Dropping the last entry unregisters the callback, and a later add registers it again.
  EXPECT_FALSE(controller->isApprovalCallbackRegistered(ApprovalKind::Unmount));
  controller->addUnmountApproval(known("sdb2"), "again");
  EXPECT_TRUE(controller->isApprovalCallbackRegistered(ApprovalKind::Unmount));
}

TEST_F(DiskApprovalTest, RemoveByRulesDropsOnlyEqualRules) {
  Dictionary ntfs{{da::kDADiskDescriptionVolumeKindKey, "ntfs"}};
  controller->addEjectApproval(ntfs, "one");
  controller->addEjectApproval(ntfs, "two");
  controller->addEjectApproval(Dictionary{{da::kDADiskDescriptionVolumeKindKey, "exfat"}}, "three");
  controller->addEjectApproval(known("sdb1"), "disk");
  LineCapture lines;
  controller->removeEjectApproval(ntfs);
  // Removing by rules writes nothing, unlike removal by disk. It drops both ntfs entries whatever
  // their messages and keeps the others in their order.
  EXPECT_TRUE(lines.lines().empty());
  auto left = controller->approvals(ApprovalKind::Eject);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].message, "three");
  EXPECT_EQ(left[1].message, "disk");
  controller->removeEjectApproval(Dictionary{{da::kDADiskDescriptionVolumeKindKey, "exfat"}});
  controller->removeEjectApproval(known("sdb1"));
  EXPECT_FALSE(controller->isApprovalCallbackRegistered(ApprovalKind::Eject));
}

TEST_F(DiskApprovalTest, RefusedMountFailsWithNotPermittedAndTheMessageIsLogged) {
  controller->addMountApproval(known("sdb1"), "Mounting is switched off");
  LineCapture lines;
  ResultLog results;
  controller->mountDisk(known("sdb1"), results.handler("mount"));
  ASSERT_TRUE(waitUntil([&] { return results.results().size() == 1; }));
  // The handler's result line carries the not-permitted status code as the failure.
  EXPECT_EQ(results.results(), std::vector<std::string>{"mount failed 0 " +
                                                        std::to_string(da::kDAReturnNotPermitted)});
  EXPECT_EQ(lines.count("Dissenter status string: Mounting is switched off"), 1u);
  EXPECT_TRUE(backend->calls().empty()) << "a refused request never reaches the backend";

  // Another disk is mounted as usual.
  controller->mountDisk(known("sdb2"), results.handler("other"));
  ASSERT_TRUE(waitUntil([&] { return results.results().size() == 2; }));
  EXPECT_EQ(results.results()[1], "other ok");
}

TEST_F(DiskApprovalTest, EntriesKeepRefusingAfterRefresh) {
  controller->addMountApproval(known("sdb1"), "still no");
  // refresh replaces the session, so the entry must outlive the rebuilt known-disk set and still
  // match the newly recorded sdb1.
  controller->refresh();
  ASSERT_TRUE(waitUntil([&] { return controller->knownDisks().size() == 5; }));
  EXPECT_TRUE(controller->isApprovalCallbackRegistered(ApprovalKind::Mount));
  ResultLog results;
  controller->mountDisk(known("sdb1"), results.handler("mount"));
  ASSERT_TRUE(waitUntil([&] { return results.results().size() == 1; }));
  EXPECT_EQ(results.results()[0], "mount failed 0 " + std::to_string(da::kDAReturnNotPermitted));
}

TEST_F(DiskApprovalTest, ReleasedControllerLeavesNoApprovalBehind) {
  controller->addMountApproval(known("sdb1"), "no");
  auto disk = known("sdb1");
  // Releasing the controller must unregister its callbacks; otherwise the second controller's
  // mount of sdb1 would still meet the first one's entry.
  disks_test::releaseController(controller);
  auto other = DiskController::create();
  ASSERT_TRUE(waitUntil([&] { return other->knownDisks().size() == 5; }));
  ResultLog results;
  other->mountDisk(other->findKnownDisk(disk->diskRef()), results.handler("mount"));
  ASSERT_TRUE(waitUntil([&] { return results.results().size() == 1; }));
  EXPECT_EQ(results.results()[0], "mount ok");
  disks_test::releaseController(other);
}
