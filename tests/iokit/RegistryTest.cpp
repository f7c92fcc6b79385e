// The disk registry on a prepared sysfs tree and mount table.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "platform/iokit/ScriptedRegistry.hpp"

namespace platform::iokit {
namespace {

namespace fs = std::filesystem;

// Builds a throwaway sysfs tree for one loop disk, loop3, with two partitions, plus a mount table
// file, and points a registry source at both. Each test gets fresh files, and TearDown deletes the
// whole root.
class SysfsRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quellon-sysfs-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable array and not a
    // string literal.
    root = mkdtemp(pattern);
    sys = root / "sys";
    loop = sys / "devices/virtual/block/loop3";
    write(loop / "dev", "7:3\n");
    // size counts 512-byte logical blocks: 131072 × 512 = 67108864 bytes, the Size value checked
    // below.
    write(loop / "size", "131072\n");
    write(loop / "ro", "0\n");
    write(loop / "removable", "0\n");
    write(loop / "queue/logical_block_size", "512\n");
    // The space in the backing file name has to come back unchanged in image-path.
    write(loop / "loop/backing_file", "/tmp/images/a b.img\n");
    write(loop / "loop/autoclear", "0\n");
    for (int n : {1, 2}) {
      auto part = loop / ("loop3p" + std::to_string(n));
      write(part / "dev", "259:" + std::to_string(n) + "\n");
      write(part / "size", "2048\n");
      // Only partition 2 is read-only, which is what makes its Writable false.
      write(part / "ro", n == 2 ? "1\n" : "0\n");
      write(part / "partition", std::to_string(n) + "\n");
    }
    fs::create_directories(sys / "class/block");
    // Only loop3p1 gets a relative class/block link, as real sysfs has; resolve must follow it
    // back to the devices path.
    fs::create_symlink("../../devices/virtual/block/loop3/loop3p1", sys / "class/block/loop3p1");
    fs::create_directories(root / "etc");
    mountInfo = root / "mountinfo";
    // Every mount table starts with a root line on 254:0, a device outside this tree, so on its
    // own it marks nothing open.
    setMounts("");
    // The source is made once; the Open test shows that later rewrites of the mount table are seen
    // on the next properties call.
    source = makeSysfsRegistrySource(sys.string(), mountInfo.string());
  }

  void TearDown() override { fs::remove_all(root); }

  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  void setMounts(const std::string& lines) {
    // Rewrites the whole file, so each call's lines replace those of the call before.
    write(mountInfo, "22 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n" + lines);
  }

  // Resolves the path, then reads its properties; either failure is recorded as a test failure and
  // gives an empty dictionary.
  plist::Dictionary props(const std::string& path) {
    auto resolved = source->resolve(path);
    EXPECT_TRUE(resolved.has_value()) << path;
    if (!resolved) return {};
    auto p = source->properties(*resolved);
    EXPECT_TRUE(p.ok());
    return p.ok() ? *p : plist::Dictionary{};
  }

  fs::path root, sys, loop, mountInfo;
  std::shared_ptr<const RegistrySource> source;
};

TEST_F(SysfsRegistryTest, BlockDevicePropertiesAndImagePath) {
  auto whole = props("IOService:/sys/devices/virtual/block/loop3");
  EXPECT_EQ(whole.at("BSD Name"), plist::Value("loop3"));
  EXPECT_EQ(whole.at("BSD Major"), plist::Value(7));
  EXPECT_EQ(whole.at("Size"), plist::Value(131072LL * 512));
  EXPECT_EQ(whole.at("Whole"), plist::Value(true));
  EXPECT_EQ(whole.at("Leaf"), plist::Value(false));
  EXPECT_EQ(whole.at("Open"), plist::Value(false));
  const plist::Data* image = whole.at("image-path").data();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(std::string(image->begin(), image->end()), "/tmp/images/a b.img");

  auto part = props("IOService:/sys/devices/virtual/block/loop3/loop3p2");
  EXPECT_EQ(part.at("Whole"), plist::Value(false));
  EXPECT_EQ(part.at("Partition ID"), plist::Value(2));
  EXPECT_EQ(part.at("Writable"), plist::Value(false));
  EXPECT_EQ(part.count("image-path"), 0u);
}

TEST_F(SysfsRegistryTest, OpenFollowsTheMountTableForTheDiskAndItsPartitions) {
  struct Case {
    const char* mounts;
    bool wholeOpen;
    bool p1Open;
    bool p2Open;
  };
  // The whole disk is open when it or any of its partitions is mounted; a partition is open only
  // through its own mount, found by its device number (259:1) or, when the number is 0:55, by the
  // /dev source.
  const Case cases[] = {
      {"", false, false, false},
      // ntfs-3g (fuseblk) shows the partition's own device number.
      {"46 28 259:1 / /media/root/NT rw - fuseblk /dev/loop3p1 rw\n", true, true, false},
      // A mount found by its source only.
      {"47 28 0:55 / /media/root\\040X rw - fuseblk /dev/loop3p2 rw\n", true, false, true},
      {"48 28 7:3 / /mnt rw - ntfs3 /dev/loop3 rw\n", true, false, false},
  };
  for (const auto& c : cases) {
    setMounts(c.mounts);
    EXPECT_EQ(props("IOService:/sys/devices/virtual/block/loop3").at("Open"),
              plist::Value(c.wholeOpen))
        << c.mounts;
    EXPECT_EQ(props("IOService:/sys/devices/virtual/block/loop3/loop3p1").at("Open"),
              plist::Value(c.p1Open))
        << c.mounts;
    EXPECT_EQ(props("IOService:/sys/devices/virtual/block/loop3/loop3p2").at("Open"),
              plist::Value(c.p2Open))
        << c.mounts;
  }
}

TEST_F(SysfsRegistryTest, PathsResolveInsideSysfsOnly) {
  EXPECT_EQ(source->resolve("IOService:/sys/class/block/loop3p1"),
            "IOService:/sys/devices/virtual/block/loop3/loop3p1");
  EXPECT_EQ(source->resolve("IOService:/sys/devices/virtual/block/loop3/loop"),
            "IOService:/sys/devices/virtual/block/loop3/loop");
  // Each of these is refused: escaping with .., paths that do not exist, a missing or different
  // plane prefix, a name that only starts with /sys, relative paths, and plain files such as dev.
  for (const char* bad : {"IOService:/sys/../etc", "IOService:/sys/devices/none", "/sys/devices",
                          "IODeviceTree:/sys/devices", "IOService:/sysfoo", "IOService:relative",
                          "IOService:/sys/devices/virtual/block/loop3/dev"}) {
    EXPECT_FALSE(source->resolve(bad).has_value()) << bad;
  }
  auto gone = source->properties("IOService:/sys/devices/virtual/block/loop9");
  ASSERT_FALSE(gone.ok());
  // A well-formed path whose directory is absent gives kIOReturnNotFound, not an empty dictionary.
  EXPECT_EQ(gone.error().code, kIOReturnNotFound);
}

TEST(RegistryLookup, GoesThroughTheInstalledSource) {
  auto scripted = std::make_shared<ScriptedRegistry>();
  scripted->setEntry("IOService:/sys/x", {{"Open", true}});
  // Lookups by path go through whichever source is installed here, so the scripted entries stand
  // in for sysfs.
  setRegistrySource(scripted);
  auto entry = IORegistryEntryFromPath("IOService:/sys/x");
  ASSERT_TRUE(entry);
  EXPECT_EQ(IORegistryEntryCreateCFProperty(entry, "Open"), plist::Value(true));
  EXPECT_FALSE(IORegistryEntryCreateCFProperty(entry, "image-path").has_value());
  EXPECT_FALSE(IORegistryEntryFromPath("IOService:/sys/y"));
  // The entry handle outlives its data: once the path is removed, reading its properties fails
  // instead of returning the old values.
  scripted->removeEntry("IOService:/sys/x");
  auto gone = IORegistryEntryCreateCFProperties(entry);
  EXPECT_FALSE(gone.ok());
  // A default-constructed entry names no path, and its properties fail too.
  EXPECT_FALSE(IORegistryEntryCreateCFProperties(IORegistryEntry()).ok());
  setRegistrySource(nullptr);
}

}  // namespace
}  // namespace platform::iokit
