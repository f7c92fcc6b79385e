// Disk arbitration on the real stack: loop devices over images the test
// makes, udisks2 over the system bus, ntfs-3g for mounting.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <filesystem>
#include <iostream>
#include <thread>

#include "Recorder.hpp"
#include "platform/diskarb/DiskArbitration.hpp"
#include "platform/iokit/Registry.hpp"
#include "tests/support/Blkid.hpp"
#include "tests/support/LoopImage.hpp"
#include "tests/support/RootDevice.hpp"
#include "tests/support/SystemStack.hpp"

namespace platform::diskarb {
namespace {

using diskarb_test::Event;
using diskarb_test::Recorder;
using quellon::testsupport::LoopImage;

// One limit for every wait on udev, udisks2 and the mount tools.
constexpr auto kPatience = std::chrono::seconds(30);

// Checks done every 20 ms. It returns true as soon as done holds, and false only once a check made
// after the deadline has failed.
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = kPatience) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Each test gets a session on the global queue with the recorder already listening, so
// notifications for images the test makes later are all recorded.
class DiskArbitrationSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUELLON_REQUIRE_SYSTEM_STACK();
    session = DASessionCreate();
    DASessionSetDispatchQueue(session, dispatch::globalQueue());
    recorder.listen(session);
  }

  void TearDown() override {
    // Unregistering here stops callbacks that write into the recorder member before the fixture is
    // destroyed.
    for (auto token : recorder.tokens) DAUnregisterCallback(session, token);
  }

  // Polls the recorded events, for up to kPatience, for an event with this kind and disk name.
  bool saw(const std::string& kind, const std::string& name) {
    return waitUntil([&] {
      for (const auto& e : recorder.events()) {
        if (e.kind == kind && e.bsdName == name) return true;
      }
      return false;
    });
  }

  // Creates a fresh disk object on each call; a name with no disk gives nullopt rather than a
  // failure.
  std::optional<plist::Dictionary> description(const std::string& name) {
    auto disk = DADiskCreateFromBSDName(session, name);
    return disk ? DADiskCopyDescription(disk) : std::nullopt;
  }

  // Waits until udisks2 has probed the volume of `name` as mountable.
  bool waitUntilMountable(const std::string& name) {
    // The mountable key must be present and true; presence alone is not enough.
    return waitUntil([&] {
      auto d = description(name);
      return d && d->count(kDADiskDescriptionVolumeMountableKey) != 0 &&
             d->at(kDADiskDescriptionVolumeMountableKey) == plist::Value(true);
    });
  }

  // The description of a disk the test expects to be present; a failure (and
  // an empty dictionary, whose lookups then fail too) when it is not.
  plist::Dictionary presentDescription(const std::string& name) {
    auto d = description(name);
    if (!d) {
      ADD_FAILURE() << name << " has no description";
      return {};
    }
    return *d;
  }

  // Runs a request and returns its one completion.
  Event complete(const std::function<void(DADiskMountCallback)>& start) {
    Recorder done;
    start(done.completion());
    EXPECT_TRUE(done.waitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto events = done.events();
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? Event{} : events.front();
  }

  std::optional<plist::Value> registryProperty(const std::string& path, const char* key) {
    return iokit::IORegistryEntryCreateCFProperty(iokit::IORegistryEntryFromPath(path), key);
  }

  DASessionRef session;
  Recorder recorder;
};

TEST_F(DiskArbitrationSystemTest, AnNtfsImageAppearsAsADiskImageWithItsVolume) {
  auto image = LoopImage::withFileSystem({"ntfs", "QNTFS"});
  ASSERT_TRUE(image.ok()) << image.error().message;
  const std::string name = (*image)->name();
  ASSERT_TRUE(saw("appeared", name));
  // The volume keys can arrive after the appeared notification, once udisks2 has probed the file
  // system, so the test waits for the volume kind before checking.
  ASSERT_TRUE(waitUntil([&] {
    auto d = description(name);
    return d && d->count(kDADiskDescriptionVolumeKindKey) != 0;
  }));
  auto d = presentDescription(name);
  EXPECT_EQ(d.at(kDADiskDescriptionVolumeKindKey), plist::Value("ntfs"));
  EXPECT_EQ(d.at(kDADiskDescriptionVolumeNameKey), plist::Value("QNTFS"));
  EXPECT_EQ(d.at(kDADiskDescriptionDeviceModelKey), plist::Value("Disk Image"));
  EXPECT_EQ(d.at(kDADiskDescriptionDeviceProtocolKey), plist::Value("Virtual Interface"));
  EXPECT_EQ(d.at(kDADiskDescriptionMediaBSDNameKey), plist::Value(name));
  EXPECT_EQ(d.at(kDADiskDescriptionMediaWholeKey), plist::Value(true));
  EXPECT_EQ(d.at(kDADiskDescriptionMediaSizeKey), plist::Value(32 * LoopImage::kMiB));
  EXPECT_NE(d.at(kDADiskDescriptionVolumeUUIDKey).uuid(), nullptr);
  // The image is not mounted, so there is no volume path.
  EXPECT_EQ(d.count(kDADiskDescriptionVolumePathKey), 0u);
  // The file system's identifier exactly as blkid shows it; the bus path as
  // sysfs names it.
  const std::string serial = quellon::testsupport::blkidValue((*image)->device(), "UUID");
  ASSERT_FALSE(serial.empty());
  EXPECT_EQ(d.at(kVolumeFileSystemIdentifierKey), plist::Value(serial));
  const std::string* busPath = d.at(kDADiskDescriptionBusPathKey).string();
  ASSERT_NE(busPath, nullptr);
  // rfind with position 0 checks for the prefix: the bus path must start with /sys/.
  EXPECT_EQ(busPath->rfind("/sys/", 0), 0u) << *busPath;
  EXPECT_TRUE(std::filesystem::is_directory(*busPath)) << *busPath;

  // The parent of the device path carries the image's path.
  const std::string* devicePath = d.at(kDADiskDescriptionDevicePathKey).string();
  ASSERT_NE(devicePath, nullptr);
  auto imagePath = registryProperty(devicePath->substr(0, devicePath->rfind('/')), "image-path");
  ASSERT_TRUE(imagePath && imagePath->data());
  EXPECT_EQ(std::string(imagePath->data()->begin(), imagePath->data()->end()),
            (*image)->imagePath());
  // The media is not open while nothing is mounted; the mount test expects Open to become true
  // once mounted.
  EXPECT_EQ(registryProperty(*d.at(kDADiskDescriptionMediaPathKey).string(), "Open"),
            plist::Value(false));

  for (const auto& e : recorder.events()) {
    EXPECT_TRUE(e.onGlobalQueue) << e.kind;
    EXPECT_NE(e.thread, std::this_thread::get_id());
  }
}

TEST_F(DiskArbitrationSystemTest, APartitionTableShowsEachPartitionUnderItsWholeDisk) {
  auto image = LoopImage::withPartitions(
      "gpt", {{{"ntfs", "PART1"}, 24 * LoopImage::kMiB}, {{"exfat", "PART2"}, 0}});
  ASSERT_TRUE(image.ok()) << image.error().message;
  const std::string whole = (*image)->name();
  // Partition names follow the kernel rule tested in StatusTest, for example a loop whole disk
  // gives loopNp1 and loopNp2.
  const std::string first = *DAPartitionBSDName(whole, 1);
  const std::string second = *DAPartitionBSDName(whole, 2);
  ASSERT_TRUE(saw("appeared", whole));
  // Only the whole disk and the second partition are waited on here; the first partition is
  // covered by the volume wait below.
  ASSERT_TRUE(saw("appeared", second));
  // Both partitions are probed on their own: wait until each has its volume.
  for (const auto& partition : {first, second}) {
    ASSERT_TRUE(waitUntil([&] {
      auto d = description(partition);
      return d && d->count(kDADiskDescriptionVolumeKindKey) != 0;
    })) << partition;
  }
  auto wholeDescription = presentDescription(whole);
  // A disk with a GPT table reports the GUID partition scheme as its content and is not a leaf,
  // because partitions sit under it.
  EXPECT_EQ(wholeDescription.at(kDADiskDescriptionMediaContentKey),
            plist::Value("GUID_partition_scheme"));
  EXPECT_EQ(wholeDescription.at(kDADiskDescriptionMediaLeafKey), plist::Value(false));

  auto d2 = presentDescription(second);
  EXPECT_EQ(d2.at(kDADiskDescriptionVolumeKindKey), plist::Value("exfat"));
  EXPECT_EQ(d2.at(kDADiskDescriptionVolumeNameKey), plist::Value("PART2"));
  EXPECT_EQ(d2.at(kDADiskDescriptionMediaWholeKey), plist::Value(false));
  EXPECT_EQ(d2.at(kDADiskDescriptionMediaContentKey),
            plist::Value("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"));
  EXPECT_EQ(d2.at(kDADiskDescriptionDeviceModelKey), plist::Value("Disk Image"));
  // The partition's whole-disk lookup leads back to the image's whole disk.
  auto wholeDisk = DADiskCopyWholeDisk(DADiskCreateFromBSDName(session, second));
  ASSERT_TRUE(wholeDisk);
  EXPECT_EQ(wholeDisk->bsdName(), whole);
  auto d1 = description(first);
  ASSERT_TRUE(d1) << first;
  EXPECT_EQ(d1->at(kDADiskDescriptionVolumeKindKey), plist::Value("ntfs"));
}

TEST_F(DiskArbitrationSystemTest, MountUnmountRenameAndEjectAnNtfsVolume) {
  auto image = LoopImage::withFileSystem({"ntfs", "QMOUNT"});
  ASSERT_TRUE(image.ok()) << image.error().message;
  const std::string name = (*image)->name();
  ASSERT_TRUE(waitUntilMountable(name));
  auto disk = DADiskCreateFromBSDName(session, name);
  const std::string mediaPath =
      *presentDescription(name).at(kDADiskDescriptionMediaPathKey).string();

  // Clearing the recorder limits the changed-event search below to events that follow this mount.
  recorder.clear();
  Event mounted = complete([&](auto done) { DADiskMount(disk, std::nullopt, 0, done); });
  ASSERT_EQ(mounted.status, kDAReturnSuccess) << mounted.message;
  EXPECT_TRUE(mounted.onGlobalQueue);
  auto d = presentDescription(name);
  ASSERT_NE(d.at(kDADiskDescriptionVolumePathKey).url(), nullptr);
  const std::string mountPoint = *d.at(kDADiskDescriptionVolumePathKey).url()->path();
  EXPECT_TRUE(std::filesystem::is_directory(mountPoint));
  EXPECT_EQ(registryProperty(mediaPath, "Open"), plist::Value(true));
  // A mount also comes out as a changed notification whose keys include the volume path.
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& e : recorder.events()) {
      if (e.kind == "changed" && e.bsdName == name &&
          std::find(e.keys.begin(), e.keys.end(), kDADiskDescriptionVolumePathKey) !=
              e.keys.end()) {
        return true;
      }
    }
    return false;
  }));
  // The new mount point finds its disk through a volume path lookup.
  auto byPath = DADiskCreateFromVolumePath(session, plist::Url::fileUrl(mountPoint, true));
  ASSERT_TRUE(byPath);
  EXPECT_EQ(byPath->bsdName(), name);

  // Renaming a mounted NTFS volume keeps it mounted under its new name.
  Event renamedLive = complete([&](auto done) { DADiskRename(disk, "LIVE", 0, done); });
  ASSERT_EQ(renamedLive.status, kDAReturnSuccess) << renamedLive.message;
  d = presentDescription(name);
  EXPECT_EQ(d.at(kDADiskDescriptionVolumeNameKey), plist::Value("LIVE"));
  ASSERT_NE(d.at(kDADiskDescriptionVolumePathKey).url(), nullptr);

  // Ejecting a disk whose volume is still mounted is refused with kDAReturnBusy.
  Event ejectWhileMounted = complete([&](auto done) { DADiskEject(disk, 0, done); });
  EXPECT_EQ(ejectWhileMounted.status, kDAReturnBusy);

  Event unmounted = complete([&](auto done) { DADiskUnmount(disk, 0, done); });
  ASSERT_EQ(unmounted.status, kDAReturnSuccess) << unmounted.message;
  // The unmount removes the volume path and closes the media.
  EXPECT_EQ(description(name)->count(kDADiskDescriptionVolumePathKey), 0u);
  EXPECT_EQ(registryProperty(mediaPath, "Open"), plist::Value(false));

  Event renamed = complete([&](auto done) { DADiskRename(disk, "RENAMED", 0, done); });
  ASSERT_EQ(renamed.status, kDAReturnSuccess) << renamed.message;
  EXPECT_EQ(description(name)->at(kDADiskDescriptionVolumeNameKey), plist::Value("RENAMED"));

  // Clearing the recorder means the disappeared event found below comes from this eject and not
  // from an earlier one.
  recorder.clear();
  Event ejected = complete([&](auto done) { DADiskEject(disk, 0, done); });
  ASSERT_EQ(ejected.status, kDAReturnSuccess) << ejected.message;
  ASSERT_TRUE(saw("disappeared", name));
  // The loop device must be detached: either there is no backing_file, or the loop directory is
  // empty.
  EXPECT_FALSE(std::filesystem::exists("/sys/class/block/" + name + "/loop/backing_file") &&
               !std::filesystem::is_empty("/sys/class/block/" + name + "/loop"));
  (*image)->forgetDevice();

  // A disk object kept from before the eject now gets kDAReturnNotFound for a mount request.
  Event afterEject = complete([&](auto done) { DADiskMount(disk, std::nullopt, 0, done); });
  EXPECT_EQ(afterEject.status, kDAReturnNotFound);
}

TEST_F(DiskArbitrationSystemTest, ADamagedVolumeIsRefusedWithOneDissenterAndNtfs3gsReason) {
  // Damaged before it is attached, so that no cache holds the good blocks.
  auto file = LoopImage::makeImageFile({"ntfs", "QBROKEN"});
  ASSERT_TRUE(file.ok()) << file.error().message;
  auto damaged = quellon::testsupport::damageNtfsMasterFileTable(*file, 0);
  auto image = LoopImage::attachFile(*file);
  ASSERT_TRUE(damaged.ok()) << damaged.error().message;
  ASSERT_TRUE(image.ok()) << image.error().message;
  const std::string name = (*image)->name();
  ASSERT_TRUE(waitUntilMountable(name));
  Event refused = complete([&](auto done) {
    DADiskMount(DADiskCreateFromBSDName(session, name), std::nullopt, 0, done);
  });
  // The failure text must carry the reason from the ntfs-3g FUSE driver and must not mention a
  // kernel driver that is not configured.
  EXPECT_NE(refused.status, kDAReturnSuccess);
  // ntfs-3g's reason, not udisks2's last attempt with a kernel driver.
  EXPECT_NE(refused.message.find("ntfs-3g refused to mount /dev/" + name +
                                 ": The NTFS file system is inconsistent"),
            std::string::npos)
      << refused.message;
  EXPECT_NE(refused.message.find("(ntfs-3g: Record 0 has no FILE magic"), std::string::npos)
      << refused.message;
  EXPECT_EQ(refused.message.find("not configured in kernel"), std::string::npos) << refused.message;
  // Stores the status and text in the test's report, so the dissenter can be read without
  // rerunning the test.
  RecordProperty("dissenter", std::to_string(refused.status) + " " + refused.message);
  EXPECT_EQ(description(name)->count(kDADiskDescriptionVolumePathKey), 0u);
}

// A name longer than the file system holds is refused before anything is
// written, never cut short; the longest name that fits is written whole.
TEST_F(DiskArbitrationSystemTest, ARenameRefusesANameTheFileSystemCannotHold) {
  // The longest name each file system holds: 11 characters for exfat and 128 for ntfs.
  struct Row {
    const char* type;
    std::size_t longest;
  };
  for (const auto& row : {Row{"exfat", 11}, Row{"ntfs", 128}}) {
    SCOPED_TRACE(row.type);
    auto image = LoopImage::withFileSystem({row.type, "QLONG"});
    ASSERT_TRUE(image.ok()) << image.error().message;
    const std::string name = (*image)->name();
    ASSERT_TRUE(waitUntilMountable(name));
    auto disk = DADiskCreateFromBSDName(session, name);

    // One character more than fits must be refused with kDAReturnBadArgument and a "too long"
    // text, and the label must stay QLONG.
    Event tooLong = complete(
        [&](auto done) { DADiskRename(disk, std::string(row.longest + 1, 'x'), 0, done); });
    EXPECT_EQ(tooLong.status, kDAReturnBadArgument) << tooLong.message;
    EXPECT_NE(tooLong.message.find("too long"), std::string::npos) << tooLong.message;
    EXPECT_EQ(presentDescription(name).at(kDADiskDescriptionVolumeNameKey), plist::Value("QLONG"));

    const std::string longest(row.longest, 'y');
    Event fits = complete([&](auto done) { DADiskRename(disk, longest, 0, done); });
    ASSERT_EQ(fits.status, kDAReturnSuccess) << fits.message;
    // Read from the volume with the file system's own tool: udisks2 (through
    // libblkid) shows a long NTFS label faithfully for its first 63 bytes only.
    auto label = std::string(row.type) == "ntfs"
                     ? quellon::testsupport::runProgram("ntfslabel", {(*image)->device()})
                     : quellon::testsupport::runProgram(
                           "blkid", {"-p", "-o", "value", "-s", "LABEL", (*image)->device()});
    ASSERT_TRUE(label.ok()) << label.error().message;
    // Both tools print the label followed by a newline; the label must be the whole name, not a
    // cut one.
    EXPECT_EQ(*label, longest + "\n");
  }
}

TEST_F(DiskArbitrationSystemTest, UnknownAndVanishedDisksGiveClearAnswers) {
  // A name that no device carries gives null, not a disk object.
  EXPECT_EQ(DADiskCreateFromBSDName(session, "loop999"), nullptr);
  auto image = LoopImage::withFileSystem({"exfat", "QGONE"});
  ASSERT_TRUE(image.ok()) << image.error().message;
  const std::string name = (*image)->name();
  ASSERT_TRUE(saw("appeared", name));
  auto disk = DADiskCreateFromBSDName(session, name);
  // Detaching the image behind the library's back makes the disk object stale; a mount request on
  // it must then give kDAReturnNotFound with the disk's name in the text.
  ASSERT_TRUE((*image)->detach().ok());
  ASSERT_TRUE(saw("disappeared", name));
  Event gone = complete([&](auto done) { DADiskMount(disk, std::nullopt, 0, done); });
  EXPECT_EQ(gone.status, kDAReturnNotFound);
  EXPECT_NE(gone.message.find(name), std::string::npos);
}

TEST_F(DiskArbitrationSystemTest, WorkspaceUnmountsAndEjectsTheDeviceAtAVolume) {
  auto image = LoopImage::withFileSystem({"ntfs", "QWORK"});
  ASSERT_TRUE(image.ok()) << image.error().message;
  const std::string name = (*image)->name();
  ASSERT_TRUE(waitUntilMountable(name));
  Event mounted = complete([&](auto done) {
    DADiskMount(DADiskCreateFromBSDName(session, name), std::nullopt, 0, done);
  });
  ASSERT_EQ(mounted.status, kDAReturnSuccess) << mounted.message;
  auto url = *presentDescription(name).at(kDADiskDescriptionVolumePathKey).url();
  // Starting from only the mounted volume's URL, the call unmounts the volume and ejects its
  // device, which then disappears.
  auto result = unmountAndEjectDevice(url, 60);
  ASSERT_TRUE(result.ok()) << result.error().message;
  ASSERT_TRUE(saw("disappeared", name));
  (*image)->forgetDevice();
}

TEST_F(DiskArbitrationSystemTest, TheRootVolumeGivesTheDiskHoldingIt) {
  const auto root = quellon::testsupport::rootDevice();
  auto disk = DADiskCreateFromVolumePath(session, plist::Url::fileUrl("/", true));
  // When udev does not know the device under "/", the lookup must give null rather than some other
  // disk.
  if (!root.knownToUdev) {
    // udisks2 exports only devices that udev has initialised: the stack
    // cannot know the disk under "/", and the lookup must say so.
    std::cout << "the root volume's disk is unknown to the stack, checking that the lookup "
                 "gives none: "
              << root.whyUnknown << "\n";
    EXPECT_EQ(disk, nullptr);
    return;
  }
  ASSERT_TRUE(disk) << "no disk for " << root.sysfsNode;
  // The disk's name must equal the last component of the root device's canonical sysfs node.
  EXPECT_EQ(disk->bsdName(), std::filesystem::canonical(root.sysfsNode).filename().string());
}

}  // namespace
}  // namespace platform::diskarb
