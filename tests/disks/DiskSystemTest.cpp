// The disk controller on the real stack: a loop device over an image with two
// NTFS partitions that the test makes, udisks2 over the system bus, ntfs-3g
// for mounting. The image is always detached again.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <iostream>

#include "app/disks/DiskController.hpp"
#include "platform/diskarb/Return.hpp"
#include "tests/disks/DiskTestSupport.hpp"
#include "tests/support/LoopImage.hpp"
#include "tests/support/RootDevice.hpp"
#include "tests/support/SystemStack.hpp"

using namespace app::disks;

namespace da = platform::diskarb;
using disks_test::LineCapture;
using disks_test::waitUntil;
using quellon::testsupport::LoopImage;

namespace {

constexpr double kPatience = 60;

// Runs one request through the controller and waits for its closure.
DiskResult await(const std::function<void(DiskCompletionHandler)>& start) {
  auto promise = std::make_shared<std::promise<DiskResult>>();
  auto future = promise->get_future();
  start([promise](const DiskResult& result) { promise->set_value(result); });
  if (future.wait_for(std::chrono::duration<double>(kPatience)) != std::future_status::ready) {
    ADD_FAILURE() << "the stored closure was not called";
    return DiskResult::failure(DiskDisenterError::daDissenter(da::kDAReturnNotReady));
  }
  return future.get();
}

std::string describe(const DiskResult& result) {
  if (result.ok()) return "ok";
  return result.error()->localizedDescription() + " status " +
         std::to_string(result.error()->status());
}

}  // namespace

class DiskControllerSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUELLON_REQUIRE_SYSTEM_STACK();
    auto made = LoopImage::withPartitions(
        "gpt", {{{"ntfs", "QDISKA"}, 24 * LoopImage::kMiB}, {{"ntfs", "QDISKB"}, 0}},
        64 * LoopImage::kMiB);
    ASSERT_TRUE(made.ok()) << made.error().message;
    image = std::move(made).value();
    controller = DiskController::create();
    ASSERT_TRUE(waitUntil([&] { return known(image->name()) && known(part(1)) && known(part(2)); },
                          kPatience))
        << "the image's disks were not recorded";
  }

  void TearDown() override {
    disks_test::releaseController(controller);
    if (image) {
      auto detached = image->detach();
      EXPECT_TRUE(detached.ok()) << detached.error().message;
    }
  }

  std::string part(unsigned number) const { return image->partitionName(number); }

  DiskPtr known(const std::string& name) const {
    for (const auto& disk : controller->knownDisks()) {
      if (disk->identityKey() == name) return disk;
    }
    return nullptr;
  }

  bool isVisible(const std::string& name) const {
    for (const auto& disk : controller->visibleDisks()) {
      if (disk->identityKey() == name && !disk->isSystem()) return true;
    }
    return false;
  }

  bool waitOpen(const std::string& name, bool open) {
    return waitUntil([&] { return known(name) && known(name)->isOpen() == open; }, kPatience);
  }

  std::unique_ptr<LoopImage> image;
  std::shared_ptr<DiskController> controller;
};

// The list leads with the system disk when the stack knows the disk under
// "/", and works without one when it cannot (udev could not open it).
TEST_F(DiskControllerSystemTest, TheListLeadsWithTheSystemDiskOnlyWhenItIsKnown) {
  auto result = await(
      [&](DiskCompletionHandler done) { controller->mountDisk(known(part(1)), std::move(done)); });
  ASSERT_TRUE(result.ok()) << describe(result);
  ASSERT_TRUE(waitOpen(part(1), true));
  ASSERT_TRUE(waitUntil([&] { return isVisible(part(1)); }, kPatience));

  const auto root = quellon::testsupport::rootDevice();
  const auto list = controller->visibleDisks();
  ASSERT_FALSE(list.empty());
  const auto systems =
      std::count_if(list.begin(), list.end(), [](const DiskPtr& disk) { return disk->isSystem(); });
  if (root.knownToUdev) {
    ASSERT_TRUE(controller->systemDisk());
    EXPECT_TRUE(list.front()->isSystem());
    EXPECT_EQ(systems, 1);
  } else {
    std::cout << "no system disk is known to the stack, checking the list without one: "
              << root.whyUnknown << "\n";
    EXPECT_EQ(controller->systemDisk(), nullptr);
    EXPECT_EQ(systems, 0);
  }
}

// A loop device has no drive and udisks2 gives it no icon hint: the model
// keeps the freedesktop name that follows, for the interface's theme lookup.
TEST_F(DiskControllerSystemTest, ALoopDiskAndItsVolumesCarryAThemeIconName) {
  for (const auto& name : {image->name(), part(1), part(2)}) {
    auto disk = known(name);
    ASSERT_TRUE(disk) << name;
    EXPECT_EQ(disk->icon(), "drive-removable-media") << name;
  }
}

TEST_F(DiskControllerSystemTest, ImageWithTwoNtfsPartitionsBecomesAWholeDiskWithTwoVolumes) {
  auto whole = known(image->name());
  EXPECT_TRUE(whole->isWhole());
  EXPECT_TRUE(whole->isDiskImage());
  ASSERT_TRUE(whole->imageURL());
  EXPECT_EQ(whole->imageURL()->path(), image->imagePath());
  for (unsigned n : {1u, 2u}) {
    auto volume = known(part(n));
    EXPECT_TRUE(volume->isNTFS()) << part(n);
    EXPECT_FALSE(volume->isWhole());
    ASSERT_TRUE(volume->parent());
    EXPECT_TRUE(volume->parent()->isEqual(*whole));
    // A disk image's volume is listed once it is mounted.
    EXPECT_FALSE(isVisible(part(n)));
  }
  EXPECT_EQ(controller->wholeDiskOfDisk(known(part(2))), whole);

  for (unsigned n : {1u, 2u}) {
    auto result = await([&](DiskCompletionHandler done) {
      controller->mountDisk(known(part(n)), std::move(done));
    });
    ASSERT_TRUE(result.ok()) << describe(result);
    ASSERT_TRUE(waitOpen(part(n), true));
  }
  std::vector<std::string> listed;
  for (const auto& disk : controller->visibleDisks()) {
    if (disk->identityKey().rfind(image->name(), 0) == 0) listed.push_back(disk->identityKey());
  }
  EXPECT_EQ(listed, (std::vector<std::string>{part(1), part(2)}));
  // The map learns a mount point from a disk recorded while mounted: after a
  // refresh every disk is recorded anew.
  auto mountPoint = known(part(1))->volumePath()->path();
  ASSERT_TRUE(mountPoint);
  EXPECT_EQ(controller->mountedVolumePathBsdNameDict().count(*mountPoint), 0u);
  controller->refresh();
  ASSERT_TRUE(
      waitUntil([&] { return controller->mountedVolumePathBsdNameDict().count(*mountPoint) == 1; },
                kPatience));
  EXPECT_EQ(controller->mountedVolumePathBsdNameDict().at(*mountPoint), part(1));
}

TEST_F(DiskControllerSystemTest, MountUnmountRenameAndEjectCompleteThroughTheStoredClosures) {
  LineCapture lines;
  auto mounted = await(
      [&](DiskCompletionHandler done) { controller->mountDisk(known(part(2)), std::move(done)); });
  ASSERT_TRUE(mounted.ok()) << describe(mounted);
  ASSERT_TRUE(waitOpen(part(2), true));
  EXPECT_TRUE(lines.waitFor("diskMountCallback: No Dissenter"));

  auto unmounted = await([&](DiskCompletionHandler done) {
    controller->unmountDisk(known(part(2)), std::move(done));
  });
  ASSERT_TRUE(unmounted.ok()) << describe(unmounted);
  ASSERT_TRUE(waitOpen(part(2), false));
  EXPECT_FALSE(isVisible(part(2)));

  auto renamed = await([&](DiskCompletionHandler done) {
    controller->renameDisk(known(part(2)), "QRENAMED", std::move(done));
  });
  ASSERT_TRUE(renamed.ok()) << describe(renamed);
  EXPECT_TRUE(waitUntil([&] { return known(part(2))->displayName() == "QRENAMED"; }, kPatience));
  EXPECT_TRUE(lines.waitFor("\"diskRenameCallback: No Dissenter, rename success\""));

  // One volume open: the eject unmounts it first, then detaches the loop device.
  auto open = await(
      [&](DiskCompletionHandler done) { controller->mountDisk(known(part(1)), std::move(done)); });
  ASSERT_TRUE(open.ok()) << describe(open);
  ASSERT_TRUE(waitOpen(part(1), true));
  auto ejected = await([&](DiskCompletionHandler done) {
    controller->ejectWholeDisk(known(part(1)), std::move(done));
  });
  ASSERT_TRUE(ejected.ok()) << describe(ejected);
  EXPECT_TRUE(lines.waitFor("diskUnmountCallback: No Dissenter"));
  EXPECT_TRUE(waitUntil([&] { return !known(image->name()) && !known(part(1)); }, kPatience));
  image->forgetDevice();
}

// The loop is detached under its mount: the kernel keeps it until the last
// unmount, then it goes away at once, before or while the unmount's answer
// comes. The answer still reaches the caller.
TEST_F(DiskControllerSystemTest, AnUnmountWhoseDiskGoesAwayMeanwhileReachesTheClosure) {
  auto mounted = await(
      [&](DiskCompletionHandler done) { controller->mountDisk(known(part(1)), std::move(done)); });
  ASSERT_TRUE(mounted.ok()) << describe(mounted);
  ASSERT_TRUE(waitOpen(part(1), true));
  auto detached = quellon::testsupport::runProgram("losetup", {"-d", image->device()});
  ASSERT_TRUE(detached.ok()) << detached.error().message;

  auto unmounted = await([&](DiskCompletionHandler done) {
    controller->unmountDisk(known(part(1)), std::move(done));
  });
  EXPECT_TRUE(unmounted.ok()) << describe(unmounted);
  EXPECT_TRUE(waitUntil([&] { return !known(image->name()) && !known(part(1)); }, kPatience));
  image->forgetDevice();
}

TEST_F(DiskControllerSystemTest, MountRefusedByAnApprovalEntryFailsWithNotPermitted) {
  const std::string message = "Mounting this volume is switched off by the test";
  controller->addMountApproval(known(part(1)), message);
  LineCapture lines;
  auto refused = await(
      [&](DiskCompletionHandler done) { controller->mountDisk(known(part(1)), std::move(done)); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error()->kind(), DiskDisenterError::Kind::DADissenterError);
  EXPECT_EQ(refused.error()->status(), -119930872);
  // The dissenter's text reaches the caller, not only the log.
  EXPECT_EQ(refused.error()->statusString(), message);
  EXPECT_EQ(refused.error()->localizedDescription(), message);
  EXPECT_TRUE(lines.waitFor("Dissenter status string: " + message));
  EXPECT_TRUE(lines.waitFor("Dissenter status: -119930872, " +
                            daReturnDescription(da::kDAReturnNotPermitted)));
  EXPECT_FALSE(known(part(1))->isOpen());

  // The other volume is not refused, and the entry's removal lets this one mount.
  controller->removeMountApproval(known(part(1)));
  auto mounted = await(
      [&](DiskCompletionHandler done) { controller->mountDisk(known(part(1)), std::move(done)); });
  EXPECT_TRUE(mounted.ok()) << describe(mounted);
}
