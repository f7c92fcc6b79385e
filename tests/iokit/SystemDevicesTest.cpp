// The devices under a file system, over a small sysfs tree made by the test:
// partitions, a device-mapper device stacked on a partition, a tree that links
// back on itself and a device number sysfs does not know.
#include "platform/iokit/SystemDevices.hpp"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

namespace platform::iokit {
namespace {

namespace fs = std::filesystem;

class SystemDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sysfs = fs::temp_directory_path() /
            ("sysdev-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(sysfs);
    const fs::path block = sysfs / "devices/virtual/block";
    for (const char* part : {"vda/vda1", "vda/vda2"}) {
      fs::create_directories(block / part);
      std::ofstream(block / part / "partition") << "1\n";
    }
    fs::create_directories(block / "sdb");
    fs::create_directories(block / "dm-0/slaves");
    fs::create_directory_symlink("../../vda/vda2", block / "dm-0/slaves/vda2");
    fs::create_directories(block / "dm-1/slaves");
    fs::create_directory_symlink("../../dm-1", block / "dm-1/slaves/dm-1");
    fs::create_directories(sysfs / "dev/block");
    link("254:1", "vda/vda1");
    link("254:0", "vda");
    link("253:0", "dm-0");
    link("253:1", "dm-1");
    link("8:16", "sdb");
  }
  void TearDown() override { fs::remove_all(sysfs); }

  void link(const std::string& number, const std::string& device) {
    fs::create_directory_symlink("../../devices/virtual/block/" + device,
                                 sysfs / "dev/block" / number);
  }

  fs::path sysfs;
};

TEST_F(SystemDevicesTest, TheDeviceItsWholeDiskAndWhatItIsStackedOn) {
  struct Case {
    unsigned major, minor;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {254, 1, {"vda1", "vda"}},          // a partition and its disk
      {254, 0, {"vda"}},                  // a whole disk
      {253, 0, {"dm-0", "vda2", "vda"}},  // device-mapper on a partition
      {253, 1, {"dm-1"}},                 // a tree that links back on itself ends
      {8, 16, {"sdb"}},
      {7, 0, {}},  // not a block device sysfs knows (overlay, tmpfs)
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blockDevicesUnder(makedev(c.major, c.minor), sysfs), c.expected)
        << c.major << ":" << c.minor;
  }
}

// On the real machine: the device under "/" (when it is a block device) and
// its whole disk hold "/", a device name that is no block device does not.
TEST(SystemDevicesOnThisMachine, TheRootFileSystemsDeviceHoldsIt) {
  struct stat info {};
  ASSERT_EQ(::stat("/", &info), 0);
  const auto names = blockDevicesUnder(info.st_dev);
  if (names.empty()) {
    std::cout << "\"/\" is on no block device here (device " << major(info.st_dev) << ":"
              << minor(info.st_dev) << "); only the negative case is checked\n";
  }
  for (const auto& name : names) {
    EXPECT_TRUE(holdsFileSystemAt(name)) << name;
    EXPECT_TRUE(holdsFileSystemAt("/dev/" + name)) << name;
  }
  EXPECT_FALSE(holdsFileSystemAt("loop999"));
  EXPECT_FALSE(holdsFileSystemAt(""));
}

}  // namespace
}  // namespace platform::iokit
