// diskutil unmount on a real NTFS partition (a loop device) mounted with
// ntfs-3g: it takes off the partition's own mount, found by device number
// and reached by handle, and leaves alone a FUSE mount that only calls
// itself after the partition and a mount that a swapped path leads to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "tests/support/LoopImage.hpp"
#include "tests/support/MountTable.hpp"
#include "tests/support/SystemStack.hpp"
#include "tools/diskutil/Command.hpp"
#include "tools/diskutil/Device.hpp"
#include "tools/diskutil/MountRemoval.hpp"
#include "tools/diskutil/Verbs.hpp"

namespace tools::diskutil {
namespace {

namespace fs = std::filesystem;
using quellon::testsupport::isMountPoint;
using quellon::testsupport::LoopImage;
using quellon::testsupport::runProgram;

constexpr uid_t kNobody = 65534;

// A FUSE file system as a user makes one in a folder of their own: an
// anonymous device number, owned by the user, and a source it chose
// (fsname=). Its server answers what looking at it needs (INIT, GETATTR)
// and refuses the rest.
class UserFuseMount {
 public:
  UserFuseMount(std::string source, fs::path target) : target_(std::move(target)) {
    fuse_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse_ < 0) {
      error_ = std::string("/dev/fuse: ") + std::strerror(errno);
      return;
    }
    const std::string data = "fd=" + std::to_string(fuse_) +
                             ",rootmode=40000,user_id=" + std::to_string(kNobody) +
                             ",group_id=" + std::to_string(kNobody);
    if (::mount(source.c_str(), target_.c_str(), "fuse", MS_NOSUID | MS_NODEV, data.c_str()) != 0) {
      error_ = "mounting FUSE at " + target_.string() + ": " + std::strerror(errno);
      return;
    }
    server_ = std::thread([this] { serve(); });
  }
  ~UserFuseMount() {
    if (server_.joinable()) {
      (void)::umount2(target_.c_str(), MNT_DETACH);
      server_.join();
    }
    if (fuse_ >= 0) ::close(fuse_);
  }
  const std::string& error() const { return error_; }

 private:
  void reply(std::uint64_t unique, int error, const void* body = nullptr, std::size_t size = 0) {
    std::vector<char> out(sizeof(fuse_out_header) + size);
    fuse_out_header header{static_cast<std::uint32_t>(out.size()), error, unique};
    std::memcpy(out.data(), &header, sizeof header);
    if (size != 0) std::memcpy(out.data() + sizeof header, body, size);
    (void)!::write(fuse_, out.data(), out.size());
  }

  // Ends when the mount goes (the kernel then reads ENODEV).
  void serve() {
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 17));
    for (;;) {
      const ssize_t got = ::read(fuse_, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) return;
      fuse_in_header in{};
      std::memcpy(&in, buffer.data(), sizeof in);
      if (in.opcode == FUSE_INIT) {
        fuse_init_out init{};
        init.major = FUSE_KERNEL_VERSION;
        init.minor = FUSE_KERNEL_MINOR_VERSION;
        init.max_write = 4096;
        reply(in.unique, 0, &init, sizeof init);
      } else if (in.opcode == FUSE_GETATTR) {
        fuse_attr_out attr{};
        attr.attr.ino = FUSE_ROOT_ID;
        attr.attr.mode = S_IFDIR | 0755;
        attr.attr.nlink = 2;
        attr.attr.uid = kNobody;
        attr.attr.gid = kNobody;
        reply(in.unique, 0, &attr, sizeof attr);
      } else if (in.opcode != FUSE_FORGET && in.opcode != FUSE_BATCH_FORGET) {
        reply(in.unique, -ENOSYS);
      }
    }
  }

  fs::path target_;
  int fuse_ = -1;
  std::string error_;
  std::thread server_;
};

class DiskutilUnmount : public ::testing::Test {
 protected:
  void SetUp() override {
    QUELLON_REQUIRE_SYSTEM_STACK();
    char pattern[] = "/tmp/diskutil-unmount-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    auto made = LoopImage::withPartitions("gpt", {{{"ntfs", "REAL"}, 0}});
    ASSERT_TRUE(made.ok()) << made.error().message;
    disk = std::move(made).value();
    auto node = disk->waitForPartition(1);
    ASSERT_TRUE(node.ok()) << node.error().message;
    partition = *node;
  }
  void TearDown() override {
    if (disk) quellon::testsupport::unmountAllFrom(disk->device());
    for (const auto& point : extraMounts) (void)::umount2(point.c_str(), MNT_DETACH);
    if (!dir.empty()) fs::remove_all(dir);
  }

  // Mounts the partition with ntfs-3g, as root, at `point`.
  void mountNtfs(const fs::path& point) {
    fs::create_directories(point);
    auto mounted = runProgram("ntfs-3g", {partition, point.string()});
    ASSERT_TRUE(mounted.ok()) << mounted.error().message;
    ASSERT_TRUE(isMountPoint(point));
  }
  // A file system of the system's own elsewhere, for a swapped path to lead to.
  void mountTmpfs(const fs::path& point) {
    fs::create_directories(point);
    ASSERT_EQ(::mount("decoy", point.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    extraMounts.push_back(point);
  }
  int unmountVerb() {
    auto command = parseCommand({"unmount", partition});
    EXPECT_TRUE(command.ok());
    return command.ok() ? runCommand(*command) : -1;
  }

  fs::path dir;
  std::unique_ptr<LoopImage> disk;
  std::string partition;
  std::vector<fs::path> extraMounts;
};

TEST_F(DiskutilUnmount, TakesThePartitionsOwnMountAndNotAFuseMountNamedAfterIt) {
  const fs::path own = dir / "real";
  mountNtfs(own);
  const fs::path home = dir / "home";
  fs::create_directories(home / "x");
  ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown((home / "x").c_str(), kNobody, kNobody), 0);
  UserFuseMount fuse(partition, home / "x");
  ASSERT_EQ(fuse.error(), "");
  const auto fuseMount = quellon::testsupport::mountAt(home / "x");
  ASSERT_TRUE(fuseMount);
  ASSERT_EQ(fuseMount->source, partition);
  EXPECT_EQ(mountsOf(partition).size(), 1u);

  EXPECT_EQ(unmountVerb(), 0);
  EXPECT_FALSE(isMountPoint(own));
  EXPECT_TRUE(isMountPoint(home / "x")) << "the user's FUSE mount was taken for the partition's";

  // With only the FUSE mount left, the partition is not mounted.
  EXPECT_TRUE(mountsOf(partition).empty());
  EXPECT_EQ(unmountVerb(), 0);
  EXPECT_TRUE(isMountPoint(home / "x"));
}

// The mount point is looked up again at the unmount: a path changed since
// the table was read leads nowhere else.
TEST_F(DiskutilUnmount, APathSwappedAfterTheMountWasFoundUnmountsNothing) {
  const fs::path folder = dir / "folder";
  mountNtfs(folder / "vol");
  mountTmpfs(dir / "system" / "vol");
  const auto found = mountsOf(partition);
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0].mountPoint, (folder / "vol").string());

  struct Row {
    const char* name;
    std::function<void()> swapIn;
  };
  for (const auto& row : std::vector<Row>{
           {"aLinkToTheSystemsFolder",
            [&] { fs::create_directory_symlink(dir / "system", folder); }},
           {"theSystemsFolderItself", [&] { fs::rename(dir / "system", folder); }},
       }) {
    SCOPED_TRACE(row.name);
    fs::rename(folder, dir / "aside");
    row.swapIn();
    auto done = unmountFound(found[0]);
    EXPECT_FALSE(done.ok());
    // Put everything back.
    if (fs::is_symlink(folder))
      fs::remove(folder);
    else
      fs::rename(folder, dir / "system");
    fs::rename(dir / "aside", folder);
    EXPECT_TRUE(isMountPoint(dir / "system" / "vol")) << "the system's mount was taken off";
    EXPECT_TRUE(isMountPoint(folder / "vol"));
  }

  auto done = unmountFound(found[0]);
  EXPECT_TRUE(done.ok()) << done.error().message;
  EXPECT_FALSE(isMountPoint(folder / "vol"));
  EXPECT_TRUE(isMountPoint(dir / "system" / "vol"));
}

}  // namespace
}  // namespace tools::diskutil
