// A hibernated NTFS volume on the real stack (loop device, udisks2,
// ntfs-3g): the helper's hibernation check decides between a read-only
// mount and a refusal in ntfs-3g's words; the hibernation file stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "Recorder.hpp"
#include "platform/diskarb/DiskArbitration.hpp"
#include "platform/diskarb/HibernateCheck.hpp"
#include "platform/diskarb/MountDriver.hpp"
#include "tests/support/LoopImage.hpp"
#include "tests/support/SystemStack.hpp"

namespace platform::diskarb {
namespace {

using diskarb_test::Event;
using diskarb_test::Recorder;
using quellon::testsupport::LoopImage;
namespace fs = std::filesystem;

// Calls `done` every 20 ms until it returns true (returns true) or the deadline passes (returns
// false). `done` is checked before the deadline each round, so a success on the last poll still
// counts.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class HibernatedVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUELLON_REQUIRE_SYSTEM_STACK();
    session = DASessionCreate();
    DASessionSetDispatchQueue(session, dispatch::globalQueue());
    // The process id in the name keeps concurrent test runs from sharing one setting file.
    setting = fs::temp_directory_path() / ("hibernate_check." + std::to_string(::getpid()));
    // Points the hibernation check at this file. TearDown resets it with nullopt before deleting
    // the file, so later tests do not read a removed path.
    setHibernateCheckFile(setting);
  }
  void TearDown() override {
    setHibernateCheckFile(std::nullopt);
    fs::remove(setting);
  }

  // Writes the setting in the form the helper writes it; see the HibernateCheck cases, where "1\n"
  // reads as on and "0\n" as off.
  void setCheck(bool on) { std::ofstream(setting) << (on ? "1\n" : "0\n"); }

  std::optional<plist::Dictionary> description(const std::string& name) {
    auto disk = DADiskCreateFromBSDName(session, name);
    return disk ? DADiskCopyDescription(disk) : std::nullopt;
  }

  Event mount(const std::string& name) {
    Recorder done;
    // Mounts with no chosen path and options 0, then waits up to 5 s for the one completion. If
    // none came, an empty Event is returned.
    DADiskMount(DADiskCreateFromBSDName(session, name), std::nullopt, 0, done.completion());
    EXPECT_TRUE(done.waitFor(1));
    auto events = done.events();
    return events.empty() ? Event{} : events.front();
  }

  std::optional<std::string> mountPoint(const std::string& name) {
    auto d = description(name);
    if (!d || !d->count(kDADiskDescriptionVolumePathKey)) return std::nullopt;
    // The mount point is the path part of the volume path's file URL.
    return *d->at(kDADiskDescriptionVolumePathKey).url()->path();
  }

  DASessionRef session;
  fs::path setting;
};

TEST_F(HibernatedVolumeTest, TheCheckDecidesBetweenReadOnlyAndARefusal) {
  auto file = LoopImage::makeImageFile({"ntfs", "QHIBER"});
  ASSERT_TRUE(file.ok()) << file.error().message;
  ASSERT_TRUE(quellon::testsupport::markNtfsHibernated(*file).ok());
  auto image = LoopImage::attachFile(*file);
  ASSERT_TRUE(image.ok()) << image.error().message;
  const std::string name = (*image)->name();
  // Waits until the attached image is described as mountable, that is, until its NTFS file system
  // has been seen after the loop device appeared.
  ASSERT_TRUE(waitUntil([&] {
    auto d = description(name);
    return d && d->count(kDADiskDescriptionVolumeMountableKey) &&
           d->at(kDADiskDescriptionVolumeMountableKey) == plist::Value(true);
  }));

  // Check on: refused with ntfs-3g's reason, nothing left mounted.
  setCheck(true);
  Event refused = mount(name);
  EXPECT_NE(refused.status, kDAReturnSuccess);
  EXPECT_NE(refused.message.find("hibernated"), std::string::npos) << refused.message;
  EXPECT_TRUE(waitUntil([&] { return !mountPoint(name); }));

  // Check off: mounted, read-only.
  setCheck(false);
  Event mounted = mount(name);
  ASSERT_EQ(mounted.status, kDAReturnSuccess) << mounted.message;
  const auto point = mountPoint(name);
  ASSERT_TRUE(point);
  // Read-only is judged from the mount table's per-mount options for that point.
  EXPECT_TRUE(mountedReadOnly(readMountInfo(), *point));
  EXPECT_EQ(description(name)->at(kDADiskDescriptionVolumeKindKey), plist::Value("ntfs"));
  Recorder done;
  DADiskUnmount(DADiskCreateFromBSDName(session, name), 0, done.completion());
  // The volume is unmounted before ntfsls opens the device.
  ASSERT_TRUE(done.waitFor(1));

  // The hibernated session was kept.
  auto listing = quellon::testsupport::runProgram("ntfsls", {(*image)->device()});
  ASSERT_TRUE(listing.ok()) << listing.error().message;
  EXPECT_NE(listing->find("hiberfil.sys"), std::string::npos) << *listing;
}

}  // namespace
}  // namespace platform::diskarb
