// hdiutil on real loop devices: attach with partition devices, mount points,
// detach (plain and forced) and create from a folder. Needs root and
// /dev/loop-control; every loop device and mount made here is removed again.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "HdiutilRunner.hpp"
#include "ImageFixture.hpp"
#include "TempDir.hpp"
#include "platform/plist/Value.hpp"
#include "tools/hdiutil/MountTable.hpp"

namespace {
namespace fs = std::filesystem;
using hdiutil_test::runHdiutil;
using platform::plist::Url;
using platform::plist::Value;

// The four string fields of one system-entities entry, as read back from attach output.
struct Entity {
  std::string devEntry;
  std::string contentHint;
  std::string volumeKind;
  std::string mountPoint;
};

// Parses a run's plist. A parse failure or a missing system-entities array yields no entities, and
// a missing or non-string field becomes an empty string, so callers check sizes before indexing.
std::vector<Entity> entitiesOf(const hdiutil_test::Run& run) {
  std::vector<Entity> entities;
  auto plist = run.plist();
  if (!plist) return entities;
  const Value* list = plist->find("system-entities");
  if (!list || !list->array()) return entities;
  for (const Value& item : *list->array()) {
    auto text = [&](const char* key) {
      const Value* v = item.find(key);
      return v && v->string() ? *v->string() : std::string();
    };
    entities.push_back(
        {text("dev-entry"), text("content-hint"), text("volume-kind"), text("mount-point")});
  }
  return entities;
}

// The error_code overload returns false for a missing path instead of throwing.
bool isBlockDevice(const std::string& path) {
  std::error_code ec;
  return fs::is_block_file(path, ec);
}

// Reads the loop device's backing file from sysfs; once the device is freed the file is gone or
// empty and this returns "".
std::string backingFileOf(const std::string& loopName) {
  std::ifstream in("/sys/block/" + loopName + "/loop/backing_file");
  std::string line;
  std::getline(in, line);
  return line;
}

// True when any mount table entry has exactly this mount point.
bool isMountedAt(const std::string& mountPoint) {
  for (const auto& entry : tools::hdiutil::readMountTable()) {
    if (entry.mountPoint == mountPoint) return true;
  }
  return false;
}

// A detach need not free the device at once, so this polls up to 250 times 20 ms, about 5 seconds,
// before giving up.
bool waitUntilGone(const std::string& loopName) {
  for (int i = 0; i < 250; ++i) {
    if (backingFileOf(loopName).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Fixture for tests on real loop devices. It checks prerequisites, keeps a temporary folder for
// images and mount points, and records every loop device an attach reported so TearDown can clean
// up after a failing test.
class LoopSystem : public ::testing::Test {
 protected:
  // Missing prerequisites skip the test, but with CI set to "true" they fail it, so a runner
  // without them cannot pass by skipping everything.
  void SetUp() override {
    std::string missing;
    if (::geteuid() != 0) {
      missing = "loop devices need root";
    } else if (!fs::exists("/dev/loop-control")) {
      missing = "no /dev/loop-control";
    } else if (::access(tools::hdiutil::kBuiltHdiutilPath, X_OK) != 0) {
      missing = "hdiutil is not built";
    }
    if (!missing.empty()) {
      const char* ci = std::getenv("CI");
      // FAIL returns from SetUp, so the skip below is not reached.
      if (ci && std::string(ci) == "true") FAIL() << "cannot set up: " << missing;
      GTEST_SKIP() << missing;
    }
  }

  // Removes what a failing test left: only devices still backed by this
  // test's own files, and mounts of those devices.
  void TearDown() override {
    for (const std::string& name : loops_) {
      const std::string backing = backingFileOf(name);
      // A recorded name now backed by another file, or by none after a successful detach, is left
      // alone.
      if (backing.rfind(dir_.path().string(), 0) != 0) continue;
      const auto table = tools::hdiutil::readMountTable();
      // Walking the mount table backwards unmounts later mounts first; MNT_DETACH takes a volume
      // off even while files on it are open.
      for (auto it = table.rbegin(); it != table.rend(); ++it) {
        // Matches the whole device and its partitions, "/dev/loop7p1" and so on, but not
        // "/dev/loop70".
        if (it->source == "/dev/" + name || it->source.rfind("/dev/" + name + "p", 0) == 0) {
          ::umount2(it->mountPoint.c_str(), MNT_DETACH);
        }
      }
      (void)hdiutil_test::run("losetup", {"-d", "/dev/" + name});
    }
  }

  // Runs hdiutil attach with plist output and returns its entities. The first entity, the whole
  // device, has its name kept for TearDown. A nonzero status counts as a failure, but the entities
  // are still returned.
  std::vector<Entity> attach(const std::string& image) {
    const auto run = runHdiutil({"attach", Url::fileUrl(image).text, "-plist"});
    EXPECT_EQ(run.status, 0) << run.err;
    auto entities = entitiesOf(run);
    if (!entities.empty()) loops_.insert(fs::path(entities[0].devEntry).filename().string());
    return entities;
  }

  // Mount points live inside the test's temporary folder.
  std::string mountDir(const std::string& name) {
    const fs::path path = dir_.path() / name;
    fs::create_directories(path);
    return path.string();
  }

  hdiutil_test::TempDir dir_;
  // Loop device names such as "loop7"; a set, because attaching an image again reports the same
  // device.
  std::set<std::string> loops_;
};

// Parameterised by the sfdisk scheme and the content hint expected for each partition of that
// scheme.
class AttachTwoPartitions
    : public LoopSystem,
      public ::testing::WithParamInterface<std::pair<std::string, std::string>> {};

TEST_P(AttachTwoPartitions, ReportsEveryDeviceOnceAndDetachRemovesThem) {
  const auto& [scheme, hint] = GetParam();
  const std::string image = (dir_.path() / "two parts.img").string();
  auto made = hdiutil_test::makeTwoPartitionImage(image, scheme);
  ASSERT_TRUE(made.ok()) << made.error().message;

  const auto entities = attach(image);
  ASSERT_EQ(entities.size(), 3u);
  const std::string whole = entities[0].devEntry;
  const std::string loopName = fs::path(whole).filename().string();
  EXPECT_TRUE(isBlockDevice(whole)) << whole;
  // The loop device is backed by the image file itself.
  EXPECT_EQ(backingFileOf(loopName), image);
  EXPECT_EQ(entities[0].contentHint,
            scheme == "gpt" ? "GUID_partition_scheme" : "FDisk_partition_scheme");
  EXPECT_EQ(entities[1].devEntry, whole + "p1");
  EXPECT_EQ(entities[2].devEntry, whole + "p2");
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_TRUE(isBlockDevice(entities[i].devEntry)) << entities[i].devEntry;
    EXPECT_EQ(entities[i].contentHint, hint);
    EXPECT_TRUE(entities[i].mountPoint.empty());
  }
  EXPECT_EQ(entities[1].volumeKind, "ntfs");
  EXPECT_EQ(entities[2].volumeKind, "exfat");
  // The partition devices hold the volumes themselves.
  auto blkid = hdiutil_test::run("blkid", {"-o", "value", "-s", "LABEL", whole + "p2"});
  ASSERT_TRUE(blkid.ok()) << blkid.error().message;
  // Finding "EXVOL" on p2 shows the exFAT volume landed at the second partition's start.
  EXPECT_EQ(*blkid, "EXVOL\n");

  // Attaching again reports the same devices instead of a second loop device.
  const auto again = attach(image);
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].devEntry, whole);

  // isencrypted on an unencrypted image reports false in its plist.
  const auto encrypted = runHdiutil({"isencrypted", Url::fileUrl(image).text, "-plist"});
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  auto encryption = encrypted.plist();
  ASSERT_TRUE(encryption.ok()) << encrypted.out;
  EXPECT_EQ(*encryption->find("encrypted"), Value(false));

  // A partition's path names its whole image.
  const auto detached = runHdiutil({"detach", whole + "p2"});
  EXPECT_EQ(detached.status, 0) << detached.err;
  // Detaching through a partition frees the whole loop device, which is reported by its own name,
  // and both partition nodes disappear.
  EXPECT_EQ(detached.out, "\"" + loopName + "\" ejected.\n");
  EXPECT_TRUE(waitUntilGone(loopName));
  EXPECT_FALSE(fs::exists(whole + "p1"));
  EXPECT_FALSE(fs::exists(whole + "p2"));

  // Gone devices cannot be detached twice.
  const auto twice = runHdiutil({"detach", whole});
  EXPECT_NE(twice.status, 0);
  EXPECT_NE(twice.err.find("not an attached disk image device"), std::string::npos) << twice.err;
}

// Test names end in the scheme, "gpt" or "dos".
INSTANTIATE_TEST_SUITE_P(
    Schemes, AttachTwoPartitions,
    ::testing::Values(std::make_pair(std::string("gpt"), std::string("Microsoft basic data")),
                      std::make_pair(std::string("dos"), std::string("HPFS/NTFS/exFAT"))),
    [](const auto& param) { return param.param.first; });

// With p1 mounted by ntfs-3g, a second attach shows that mount point on the p1 entity only.
TEST_F(LoopSystem, MountPointsShowAndABusyVolumeNeedsForce) {
  const std::string image = (dir_.path() / "busy.img").string();
  ASSERT_TRUE(hdiutil_test::makeTwoPartitionImage(image, "gpt").ok());
  const auto entities = attach(image);
  ASSERT_EQ(entities.size(), 3u);
  const std::string whole = entities[0].devEntry;
  const std::string loopName = fs::path(whole).filename().string();
  const std::string mountPoint = mountDir("ntfs");
  auto mounted = hdiutil_test::run("ntfs-3g", {whole + "p1", mountPoint});
  ASSERT_TRUE(mounted.ok()) << mounted.error().message;

  const auto seen = attach(image);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].mountPoint, mountPoint);
  EXPECT_TRUE(seen[2].mountPoint.empty());

  // An open file keeps the volume busy: a plain detach leaves everything as it is.
  const int held = ::open((fs::path(mountPoint) / "held.txt").c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(held, 0);
  const auto refused = runHdiutil({"detach", whole});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("busy"), std::string::npos) << refused.err;
  EXPECT_TRUE(isMountedAt(mountPoint));
  EXPECT_EQ(backingFileOf(loopName), image);

  // Forced, the volume comes off at once and the device goes when released.
  const auto forced = runHdiutil({"detach", whole, "-force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  // The volume is unmounted as soon as the forced detach returns; the loop device itself goes only
  // after the held file is closed.
  EXPECT_FALSE(isMountedAt(mountPoint));
  ::close(held);
  EXPECT_TRUE(waitUntilGone(loopName));
}

// An NTFS volume with no partition table attaches as one device hinted "ntfs"; detaching by its
// mount point path unmounts it and frees the device.
TEST_F(LoopSystem, DetachByMountPoint) {
  const std::string image = (dir_.path() / "bare.img").string();
  ASSERT_TRUE(hdiutil_test::makeBareNtfsImage(image).ok());
  const auto entities = attach(image);
  ASSERT_EQ(entities.size(), 1u);  // no partitions: the whole device is the volume
  EXPECT_EQ(entities[0].contentHint, "ntfs");
  const std::string loopName = fs::path(entities[0].devEntry).filename().string();
  const std::string mountPoint = mountDir("bare");
  ASSERT_TRUE(hdiutil_test::run("ntfs-3g", {entities[0].devEntry, mountPoint}).ok());
  EXPECT_EQ(attach(image)[0].mountPoint, mountPoint);

  const auto detached = runHdiutil({"detach", mountPoint});
  EXPECT_EQ(detached.status, 0) << detached.err;
  EXPECT_FALSE(isMountedAt(mountPoint));
  EXPECT_TRUE(waitUntilGone(loopName));
}

// One file system to create: fs is the -fs argument and test name, mounter the program that mounts
// the result, key the partition-filesystems key and label the expected volume label.
struct FolderCase {
  std::string fs;
  std::string mounter;
  std::string key;
  // "Source Folder" has 13 characters, so the exFAT case expects "Source Fold".
  std::string label;  // exFAT labels hold 11 characters
};

class CreateFromFolder : public LoopSystem, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(CreateFromFolder, TheImageHoldsTheFolder) {
  const FolderCase& c = GetParam();
  const fs::path source = dir_.path() / "Source Folder";
  fs::create_directories(source / "sub" / "deeper");
  { std::ofstream(source / "a.txt") << "first file\n"; }
  // 300 KiB of pseudo-random bytes from a fixed seed, so every run copies the same content.
  std::string blob(300 * 1024, '\0');
  std::mt19937 random(42);
  for (char& ch : blob) ch = static_cast<char>(random());
  { std::ofstream(source / "sub" / "deeper" / "blob.bin", std::ios::binary) << blob; }

  const std::string image = (dir_.path() / ("filled-" + c.fs + ".img")).string();
  // -puppetstrings makes hdiutil print the "PERCENT:" lines that runHdiutil collects.
  const auto made = runHdiutil({"create", "-srcfolder", Url::fileUrl(source.string(), true).text,
                                "-fs", c.fs, "-plist", "-puppetstrings", Url::fileUrl(image).text});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_GT(made.percentLines.size(), 4u);
  // The last progress line reports exactly 100 percent.
  EXPECT_EQ(made.percentLines.back(), "PERCENT:100.000000\n");
  // No work files are left beside the image, and no loop device on them.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    // Work files are recognised by ".volume-" in their names.
    EXPECT_EQ(entry.path().filename().string().find(".volume-"), std::string::npos) << entry.path();
  }

  const auto info = runHdiutil({"imageinfo", image, "-plist"});
  ASSERT_EQ(info.status, 0) << info.err;
  auto described = info.plist();
  ASSERT_TRUE(described.ok()) << info.out;
  // The volume label comes from the source folder's name and sits under the file system's key in
  // the first partition's partition-filesystems.
  const Value& entry = (*described->find("partitions")->find("partitions")->array())[0];
  ASSERT_NE(entry.find("partition-filesystems"), nullptr);
  EXPECT_EQ(*entry.find("partition-filesystems")->find(c.key), Value(c.label));

  const auto entities = attach(image);
  // A created image holds one partition, so attach reports the whole device and that partition.
  ASSERT_EQ(entities.size(), 2u);
  const std::string mountPoint = mountDir("check");
  auto mounted = hdiutil_test::run(c.mounter, {entities[1].devEntry, mountPoint});
  ASSERT_TRUE(mounted.ok()) << mounted.error().message;
  {
    std::ifstream first(fs::path(mountPoint) / "a.txt");
    std::string line;
    std::getline(first, line);
    EXPECT_EQ(line, "first file");
    std::ifstream copied(fs::path(mountPoint) / "sub" / "deeper" / "blob.bin", std::ios::binary);
    std::ostringstream read;
    read << copied.rdbuf();
    const std::string back = read.str();
    // The whole blob is compared, not just its size.
    EXPECT_TRUE(back == blob) << "the copied file differs";
  }
  const auto detached = runHdiutil({"detach", entities[0].devEntry});
  EXPECT_EQ(detached.status, 0) << detached.err;
  EXPECT_TRUE(waitUntilGone(fs::path(entities[0].devEntry).filename().string()));
}

// Test names end in the -fs value, "NTFS" or "ExFAT".
INSTANTIATE_TEST_SUITE_P(FileSystems, CreateFromFolder,
                         ::testing::Values(FolderCase{"NTFS", "ntfs-3g", "NTFS", "Source Folder"},
                                           FolderCase{"ExFAT", "mount.exfat-fuse", "ExFAT",
                                                      "Source Fold"}),
                         [](const auto& param) { return param.param.fs; });

}  // namespace
