// Disk images on the real stack: an image made through the controller with
// the built hdiutil, given two partitions (NTFS and exFAT), attached through
// the controller, then seen by the shared disk controller over udisks2: the
// whole disk is a disk image with the image's URL, its DiskImage's
// partitions link to the live partition disks, the image is in use only
// while one partition is mounted, and it detaches again.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/disks/Disk.hpp"
#include "app/disks/DiskController.hpp"
#include "app/images/DiskImage.hpp"
#include "app/images/DiskImageController.hpp"
#include "platform/diskarb/PartitionName.hpp"
#include "platform/foundation/Task.hpp"
#include "tests/support/LoopImage.hpp"
#include "tests/support/SystemStack.hpp"
#include "tools/hdiutil/HdiutilPath.hpp"

using namespace app::disks;
using namespace app::images;

namespace fs = std::filesystem;
namespace plist = platform::plist;
namespace support = quellon::testsupport;

namespace {

// One binary mebibyte. The scratch partition files are 24 * kMiB each, and the 50m image created
// through hdiutil is expected to report 50 * kMiB total bytes.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Polls `done` every 20 ms. If it is already true, it returns true without sleeping. Once the
// deadline has passed it calls `done` one last time, so a condition that became true during the
// final sleep still counts as met.
bool waitUntil(const std::function<bool()>& done, double seconds = 30.0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Linear search of the shared disk controller's current disks by identity key, compared here with
// BSD names such as the whole disk or a partition. Returns null while a disk is not yet known or
// after it is gone, which the waitUntil predicates rely on.
DiskPtr knownDisk(const std::string& name) {
  for (const DiskPtr& disk : DiskController::shared()->knownDisks()) {
    if (disk->identityKey() == name) return disk;
  }
  return nullptr;
}

// Accepts null, so predicates can pass a knownDisk result for a disk that has not appeared yet or
// has already vanished.
bool isOpen(const DiskPtr& disk) { return disk && disk->isOpen(); }

// Keeps only the progress values; output and error text are ignored. The test reads `values` under
// the same mutex that didUpdateProgress locks.
class ProgressRecorder : public DiskImageControllerDelegate {
 public:
  void didReceiveOutput(const std::string&) override {}
  void didReceiveError(const std::string&) override {}
  void didUpdateProgress(double progress) override {
    std::lock_guard lock(mutex);
    values.push_back(progress);
  }
  std::mutex mutex;
  std::vector<double> values;
};

// Writes a GPT with two basic-data partitions of 24 MiB each into the image
// file and formats them (NTFS "FIRST", exFAT "SECOND") in place.
platform::Result<void> partitionAndFormat(const std::string& image, const fs::path& scratch) {
  platform::foundation::Task sfdisk;
  sfdisk.executablePath = "/usr/sbin/sfdisk";
  // Falls back to the /sbin location when sfdisk is not found under /usr/sbin.
  if (!fs::exists(sfdisk.executablePath)) sfdisk.executablePath = "/sbin/sfdisk";
  // The target is a plain image file rather than a block device, so sfdisk is told neither to
  // reread nor to notify the kernel about the new table.
  sfdisk.arguments = {"--no-reread", "--no-tell-kernel", "-q", image};
  // In 512-byte sectors, start 2048 is 1 MiB, start 51200 is 25 MiB and size 49152 is 24 MiB.
  // These match the dd offsets below and the 24 MiB scratch files, and both partitions fit inside
  // the 50 MiB image.
  sfdisk.standardInput =
      "label: gpt\n"
      "start=2048, size=49152, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"
      "start=51200, size=49152, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n";
  auto partitioned = sfdisk.run();
  if (!partitioned) return partitioned.error();
  // A failure to launch sfdisk returns the Task's own error; a non-zero exit instead carries
  // sfdisk's standard error text.
  if (!partitioned->succeeded()) return platform::Error("sfdisk: " + partitioned->standardError);

  struct Part {
    std::string program;
    std::vector<std::string> arguments;
    std::uint64_t offsetMiB;
  };
  // Each file system is built in a separate scratch file and then copied into place, so no
  // formatter ever opens the image itself.
  const std::string first = (scratch / "first.part").string();
  const std::string second = (scratch / "second.part").string();
  // offsetMiB must equal the sfdisk start of the matching partition. mkntfs also gets -p 2048, the
  // partition's start sector, so it can record where the partition begins.
  const std::vector<std::pair<std::string, Part>> parts{
      {first, {"mkntfs", {"-F", "-Q", "-q", "-p", "2048", "-L", "FIRST", first}, 1}},
      {second, {"mkfs.exfat", {"-L", "SECOND", second}, 25}},
  };
  for (const auto& [file, part] : parts) {
    // Truncating and then resizing gives an all-zero 24 MiB file, exactly one partition's size,
    // which the formatter fills.
    std::ofstream(file, std::ios::trunc).close();
    fs::resize_file(fs::path(file), 24 * kMiB);
    if (auto made = support::runProgram(part.program, part.arguments); !made) return made.error();
    // With bs=1M, seek counts whole mebibytes into the image. conv=notrunc keeps everything after
    // the copied region, including the second partition and the GPT.
    auto copied = support::runProgram(
        "dd", {"if=" + file, "of=" + image, "bs=1M", "seek=" + std::to_string(part.offsetMiB),
               "conv=notrunc", "status=none"});
    if (!copied) return copied.error();
    fs::remove(file);
  }
  return {};
}

class DiskImageSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    QUELLON_REQUIRE_SYSTEM_STACK();
    std::string pattern = (fs::temp_directory_path() / "diskimage-system-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why the string's mutable buffer is passed.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // The canonical path is what imagePath and all file URLs in the tests are built from.
    dir_ = fs::canonical(pattern);
    // The controller is a shared instance, so its tool path is set again for every test.
    DiskImageController::shared().setToolPath(tools::hdiutil::kBuiltHdiutilPath);
  }

  void TearDown() override {
    // Drops the recorder from the shared controller so it does not outlive the test.
    DiskImageController::shared().setDelegate({});
    // Runs only if a test stopped while the loop device still had a backing file. The successful
    // path clears device_ after detaching, so this is skipped then.
    if (!device_.empty() &&
        fs::exists("/sys/block/" + fs::path(device_).filename().string() + "/loop/backing_file")) {
      support::unmountAllFrom(device_);
      (void)support::runProgram("losetup", {"-d", device_});
    }
    std::error_code ec;
    // The error_code overload keeps a cleanup failure from throwing inside TearDown.
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  fs::path dir_;
  std::string device_;  // "/dev/loopN" while attached
};

}  // namespace

TEST_F(DiskImageSystem, AttachedImageIsSeenWithItsPartitionsAndDetaches) {
  auto& images = DiskImageController::shared();
  auto progress = std::make_shared<ProgressRecorder>();
  images.setDelegate(progress);
  const std::string imagePath = (dir_ / "two.img").string();
  const plist::Url url = plist::Url::fileUrl(imagePath);

  // ---- create ----
  auto created = images.createImage(url, std::vector<std::string>{"-size", "50m"});
  // Status 0 is success. The list then holds the one created file path.
  ASSERT_EQ(created.status, 0);
  EXPECT_EQ(created.list, (std::vector<std::string>{imagePath}));
  {
    std::lock_guard lock(progress->mutex);
    ASSERT_FALSE(progress->values.empty());
    // The last progress value reported during creation must be 100.
    EXPECT_EQ(progress->values.back(), 100.0);
  }
  // Writes the partition table and both file systems straight into the freshly created raw image
  // file.
  ASSERT_TRUE(partitionAndFormat(imagePath, dir_).ok());

  // Creating over an existing file is refused before anything runs.
  EXPECT_EQ(
      images.createImageFromFolder(url, std::nullopt, plist::Url::fileUrl(dir_.string())).status,
      -1);

  // ---- attach ----
  auto attached = images.attachImage(url, std::vector<std::string>{"-nomount"});
  // -nomount leaves every volume unmounted, so the test decides when the first partition gets
  // mounted.
  ASSERT_EQ(attached.status, 0);
  ASSERT_TRUE(attached.dictionary);
  const plist::Value attachInfo(*attached.dictionary);
  const plist::Value* entities = attachInfo.find("system-entities");
  // The first system entity's dev-entry is taken as the whole loop device. Three entities are
  // expected: the whole disk and its two partitions.
  ASSERT_TRUE(entities && entities->array() && !entities->array()->empty());
  const plist::Value* devEntry = entities->array()->front().find("dev-entry");
  ASSERT_TRUE(devEntry && devEntry->string());
  device_ = *devEntry->string();
  const std::string whole = fs::path(device_).filename().string();
  const std::string first = *platform::diskarb::DAPartitionBSDName(whole, 1);
  const std::string second = *platform::diskarb::DAPartitionBSDName(whole, 2);
  EXPECT_EQ(entities->array()->size(), 3u);

  // ---- the live disks ----
  ASSERT_TRUE(waitUntil([&] {
    // The controller learns about disks asynchronously over udisks2. The wait therefore lasts
    // until the whole disk and both partitions are known and each partition reports its probed
    // volume kind.
    auto p1 = knownDisk(first);
    auto p2 = knownDisk(second);
    return knownDisk(whole) && p1 && p2 && p1->volumeKind() == "ntfs" &&
           p2->volumeKind() == "exfat";
  })) << "the shared disk controller never saw "
      << whole << " with both volumes";
  DiskPtr wholeDisk = knownDisk(whole);
  EXPECT_TRUE(wholeDisk->isDiskImage());
  EXPECT_TRUE(wholeDisk->isWhole());
  EXPECT_EQ(wholeDisk->imageURL(), url);
  EXPECT_TRUE(knownDisk(first)->isDiskImage());

  std::shared_ptr<DiskImage> image = wholeDisk->diskImage();
  ASSERT_NE(image, nullptr);
  // A second call returns the same pointer, so the DiskImage is built once and then kept.
  EXPECT_EQ(image, wholeDisk->diskImage());  // built once
  EXPECT_EQ(image->url(), url);
  EXPECT_EQ(image->format(), "RAW*");
  EXPECT_EQ(image->partitionScheme(), "GUID");
  EXPECT_TRUE(image->isPartitioned());
  EXPECT_FALSE(image->isEncrypted());
  // Matches the 50m size requested at creation.
  EXPECT_EQ(image->totalBytes(), plist::Value(50 * kMiB));
  EXPECT_EQ(image->wholeDisk(), knownDisk(whole));

  auto partitions = image->partitions();
  ASSERT_TRUE(partitions);
  ASSERT_EQ(partitions->size(), 2u);
  EXPECT_EQ((*partitions)[0].number, plist::Value(1));
  // Equals the start sector given to sfdisk for partition 1.
  EXPECT_EQ((*partitions)[0].start, plist::Value(2048));
  EXPECT_EQ((*partitions)[1].number, plist::Value(2));
  ASSERT_TRUE((*partitions)[0].fileSystems);
  EXPECT_EQ((*partitions)[0].fileSystems->count("NTFS"), 1u);
  // The partition's weak disk pointer resolves to the same Disk object the controller holds for
  // that BSD name.
  EXPECT_EQ((*partitions)[0].disk.lock(), knownDisk(first));
  EXPECT_EQ((*partitions)[1].disk.lock(), knownDisk(second));
  EXPECT_EQ((*partitions)[0].disk.lock()->bsdName(), first);
  EXPECT_EQ((*partitions)[1].parentDiskImage.lock(), image);

  // ---- in use while a partition is mounted ----
  EXPECT_FALSE(image->isInUse());
  // Nothing is mounted yet, so neither the image nor the controller's URL lookup counts it as in
  // use.
  EXPECT_FALSE(images.isImageInUse(url));

  std::mutex resultMutex;
  std::optional<bool> mounted;
  // The completion may run on another thread, so the result is written under resultMutex and
  // polled under the same lock.
  DiskController::shared()->mountDisk(knownDisk(first), [&](const DiskResult& result) {
    std::lock_guard lock(resultMutex);
    mounted = result.ok();
  });
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(resultMutex);
    return mounted.has_value();
  }));
  ASSERT_TRUE(*mounted) << "mounting " << first << " failed";
  // A successful mount callback can arrive before the disk reports Open, so that state is awaited
  // separately.
  ASSERT_TRUE(waitUntil([&] { return isOpen(knownDisk(first)); }))
      << first << " was mounted but its disk never reported Open";
  EXPECT_TRUE(image->isInUse());
  EXPECT_TRUE(images.isImageInUse(url));
  // A forced detach is what an in-use image needs; unmount first instead.
  support::unmountAllFrom(device_);
  // Once the volume is unmounted and the disk no longer reports Open, the image is expected to be
  // out of use again.
  ASSERT_TRUE(waitUntil([&] { return !isOpen(knownDisk(first)); }));
  EXPECT_FALSE(image->isInUse());

  // ---- detach ----
  auto detached = images.detachImage(device_, false);
  // A non-forced detach is enough now that nothing is mounted.
  EXPECT_EQ(detached.status, 0);
  // The loop device's backing_file entry in sysfs disappears once it is detached.
  EXPECT_TRUE(waitUntil([&] { return !fs::exists("/sys/block/" + whole + "/loop/backing_file"); }))
      << device_ << " is still attached";
  EXPECT_TRUE(waitUntil([&] { return knownDisk(whole) == nullptr; }));
  // After the controller forgets the whole disk, the image's wholeDisk also returns null.
  EXPECT_EQ(image->wholeDisk(), nullptr);
  // The device node stays; the tool refuses to detach what is not attached.
  auto again = images.detachImage(device_, false);
  EXPECT_NE(again.status, 0);
  EXPECT_FALSE(again.dictionary);
  // Cleared so TearDown does not try to detach the device a second time.
  device_.clear();
}

TEST_F(DiskImageSystem, ImageMadeFromAFolderDescribesItselfUnattached) {
  auto& images = DiskImageController::shared();
  const fs::path source = dir_ / "Backup";
  fs::create_directory(source);
  std::ofstream(source / "notes.txt") << "hello\n";
  const plist::Url url = plist::Url::fileUrl((dir_ / "folder.img").string());

  auto created =
      images.createImageFromFolder(url, std::nullopt, plist::Url::fileUrl(source.string(), true));
  // On failure, the first list entry is printed to explain what went wrong.
  ASSERT_EQ(created.status, 0) << (created.list ? created.list->front() : "");
  EXPECT_EQ(created.list, (std::vector<std::string>{(dir_ / "folder.img").string()}));

  // Unlike createUnloaded, create asks the tool about the image right away.
  auto image = DiskImage::create(url);
  ASSERT_TRUE(image->infoDictionary());
  ASSERT_TRUE(image->resourcesDictionary());  // not in use: asked for at construction
  EXPECT_FALSE(image->isInUse());
  EXPECT_EQ(image->wholeDisk(), nullptr);
  EXPECT_FALSE(image->isEncrypted());
  EXPECT_TRUE(image->isPartitioned());
  auto partitions = image->partitions();
  ASSERT_TRUE(partitions);
  ASSERT_EQ(partitions->size(), 1u);
  // The image is not attached, so no partition links to a live disk.
  EXPECT_TRUE((*partitions)[0].disk.expired());
  ASSERT_TRUE((*partitions)[0].fileSystems);
  // The single partition's NTFS file system is named after the source folder.
  EXPECT_EQ((*partitions)[0].fileSystems->at("NTFS"), plist::Value("Backup"));
  EXPECT_EQ(image->resourcesDescription(), "");

  // An image file is not a device: detaching it is refused by the tool.
  auto detached = images.detachImage((dir_ / "folder.img").string(), false);
  // A non-zero status is expected because the path is a regular file, not an attached device.
  EXPECT_NE(detached.status, 0);
}
