// The helper on a bus, started by D-Bus activation as root, doing real work
// on loop devices; and the connection's failures as a client sees them.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <sys/sysmacros.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "helper/EmbeddedPlists.hpp"
#include "platform/foundation/Task.hpp"
#include "platform/xpc/Connection.hpp"
#include "quellon/HelperTestPaths.hpp"
#include "shared/HelperToolProtocol.hpp"
#include "tests/helper/Delivery.hpp"
#include "tests/support/Blkid.hpp"
#include "tests/support/HelperTestBus.hpp"
#include "tests/support/LoopImage.hpp"
#include "tests/support/MountTable.hpp"
#include "tests/support/StagedCopy.hpp"
#include "tests/support/SystemStack.hpp"

namespace helper::systemtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shared::HelperToolProtocol;
namespace paths = quellon::helper_test;
using quellon::testsupport::blkidValue;
using quellon::testsupport::HelperTestBus;
using quellon::testsupport::LoopImage;
using quellon::testsupport::runProgram;

// Tests a privileged helper reached over a private test bus. Each test starts the bus in SetUp,
// opens connections through connect, sends one protocol call and waits on Delivery objects for
// either the reply or the error handler. Disk operations run on loop images, and their results are
// checked with blkid, the mount table and stat. The /proc readers let a test find the program the
// helper started and wait for it to end, which the concurrency and kill tests depend on.
// Connections are held in the fixture until TearDown, which clears them before resetting the bus.
constexpr std::uint64_t kDiskSize = 48 * LoopImage::kMiB;

// The reply of an output-returning call: the program's output, absent when the helper sent none,
// and its status.
struct Output {
  std::optional<std::string> output;
  std::int32_t status;
};

// The fields of /proc/<pid>/stat after the command name: state, parent, ...
struct ProcessState {
  std::string command;
  char state = '?';
  pid_t parent = 0;
};

// Reads the whole stat file in one go. The command name is taken between the first '(' and the
// last ')', so a name that itself holds ')' stays whole. A process that has gone leaves the text
// empty, no '(' is found, and the result is nullopt.
std::optional<ProcessState> processState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::ostringstream read;
  read << in.rdbuf();
  const std::string text = read.str();
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  // Also rejects a closing parenthesis before the opening one, so substr never gets a negative
  // length.
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessState state;
  state.command = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  // The state letter and the parent pid are the first two fields after the name; a short or
  // garbled line fails the stream and gives nullopt.
  rest >> state.state >> state.parent;
  if (!rest) return std::nullopt;
  return state;
}

// A child of `parent` running `command`, once there is one (within `limit`).
std::optional<pid_t> waitForChild(pid_t parent, const std::string& command,
                                  std::chrono::seconds limit = 20s) {
  // Rescans /proc every 20 ms. Because of do-while, one full scan happens even if the limit has
  // already passed.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      // Only all-digit entries are processes; names such as "self" or "sys" are skipped before
      // stol could throw on them.
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const auto pid = static_cast<pid_t>(std::stol(name));
      // A process that ends between the listing and this read yields nullopt and is simply not
      // matched.
      const auto state = processState(pid);
      if (state && state->parent == parent && state->command == command) return pid;
    }
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// Whether `pid` has ended (gone, or a zombie nobody reaped yet) within `limit`.
bool waitForEnd(pid_t pid, std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    const auto state = processState(pid);
    // Unreadable stat counts as gone. 'Z' is a zombie, 'X' a dead task; both mean the program has
    // finished running.
    if (!state || state->state == 'Z' || state->state == 'X') return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// Each test gets a freshly started helper bus. Every connection made through connect is kept until
// TearDown.
class HelperOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = HelperTestBus::start();
    // The bus's start error message is the reason given when the bus cannot be started.
    QUELLON_REQUIRE_SETUP(started.ok(), started.ok() ? "" : started.error().message);
    bus = std::move(started).value();
  }

  void TearDown() override {
    // Connections are dropped before the bus they were made on.
    connections.clear();
    bus.reset();
  }

  // A connection as the application makes one, with a proxy whose errors
  // are collected.
  std::shared_ptr<HelperToolProtocol> connect(
      Delivery<platform::Error>& errors,
      const std::string& service = shared::kHelperToolMachServiceName) {
    // kPrivileged is the flag the application's own connection uses; the unprivileged test below
    // passes 0 instead.
    auto connection =
        platform::xpc::Connection::create(service, platform::xpc::Connection::kPrivileged);
    connection->setRemoteObjectInterface(shared::helperToolInterface());
    // Resumed before the proxy is made, because messages wait for resume (see
    // MessagesWaitForResume...).
    connection->resume();
    // Held in the fixture so the connection stays alive after connect returns only the proxy.
    connections.push_back(connection);
    // Every connection error is delivered into the caller's errors, so a test can count them and
    // read their messages.
    return connection->remoteObjectProxyWithErrorHandler<HelperToolProtocol>(
        [&errors](const platform::Error& e) { errors.deliver(e); });
  }

  // Makes a new connection for each call and returns nullopt when no reply comes within timeout.
  // It also expects that no connection error was reported while waiting.
  std::optional<Output> callWithOutput(
      const std::function<void(HelperToolProtocol&, HelperToolProtocol::OutputReply)>& call,
      std::chrono::milliseconds timeout = 120s) {
    Delivery<platform::Error> errors;
    auto proxy = connect(errors);
    Delivery<Output> reply;
    // Packs the optional output and the status into one Output so that a single Delivery carries
    // both.
    call(*proxy, [&](std::optional<std::string> o, std::int32_t s) { reply.deliver({o, s}); });
    auto got = reply.wait(timeout);
    // Shows the first error's message when there is one, and nothing otherwise.
    EXPECT_EQ(errors.count(), 0) << (errors.count() ? errors.wait(0ms)->message : "");
    return got;
  }

  std::unique_ptr<HelperTestBus> bus;
  std::vector<platform::xpc::ConnectionPtr> connections;
};

// Checks the version reply against the bundle's embedded version and the build's configured one,
// then checks who runs the process.
TEST_F(HelperOnBus, TheActivatedHelperAnswersItsEmbeddedVersion) {
  Delivery<platform::Error> errors;
  auto proxy = connect(errors);
  Delivery<std::optional<std::string>> version;
  proxy->getVersionWithReply([&](std::optional<std::string> v) { version.deliver(v); });
  auto got = version.wait(30s);
  ASSERT_TRUE(got.has_value()) << (errors.count() ? errors.wait(0ms)->message : "no reply");
  EXPECT_EQ(*got, helper::embeddedBundleVersion());
  EXPECT_EQ(*got, std::string(QUELLON_TEST_HELPER_VERSION));
  // The bus knows the activated helper's pid once the call has been answered.
  auto pid = bus->helperPid();
  ASSERT_TRUE(pid);
  // Started by activation as root, from the build tree.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*pid) + "/exe"),
            fs::path(paths::kHelperExecutable));
  // The owner of /proc/<pid> is the process's user, so a uid of 0 shows the helper runs as root.
  struct stat st {};
  ASSERT_EQ(stat(("/proc/" + std::to_string(*pid)).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(HelperOnBus, TheFullDiskAccessTestIsGrantedWhenCatFindsNoFile) {
  Delivery<platform::Error> errors;
  auto proxy = connect(errors);
  Delivery<bool> granted;
  // The probe path goes through the temp directory's parent into a directory named 0, and the
  // reply is expected to be true.
  proxy->empiricalTestForFullDiskAccessWithCommand(
      "/bin/cat", {fs::temp_directory_path().string() + "/../0/com.apple.nsurlsessiond"},
      [&](bool g) { granted.deliver(g); });
  EXPECT_EQ(granted.wait(30s), true);
  EXPECT_EQ(errors.count(), 0);
}

TEST_F(HelperOnBus, NtfsFormatGivesTheNewLabelAndCheckPassesThenFailsOnDamage) {
  // An empty spec leaves the image without a file system, so the format starts from a blank
  // device.
  auto disk = LoopImage::withFileSystem({}, kDiskSize);
  QUELLON_REQUIRE_SETUP(disk.ok(), disk.ok() ? "" : disk.error().message);
  const std::string device = (*disk)->device();

  auto formatted = callWithOutput([&](HelperToolProtocol& p, auto reply) {
    p.formatNTFSDiskWithExecutablePath(paths::kNtfsFormatter, device, "Fresh Name", reply);
  });
  ASSERT_TRUE(formatted);
  // On failure, the helper's output (or "(null)") is shown to explain the status.
  ASSERT_EQ(formatted->status, 0) << formatted->output.value_or("(null)");
  EXPECT_EQ(blkidValue(device, "TYPE"), "ntfs");
  EXPECT_EQ(blkidValue(device, "LABEL"), "Fresh Name");

  auto checked = callWithOutput([&](HelperToolProtocol& p, auto reply) {
    // ntfsfix on a freshly made volume should exit 0.
    p.checkDiskWithExecutablePath("/usr/bin/ntfsfix", device, reply);
  });
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->status, 0) << checked->output.value_or("(null)");

  {
    // Destroy the boot sector and its backup's neighbourhood at the start.
    std::fstream raw(device, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(raw.is_open());
    // One MiB of zeros written from offset 0 covers the boot sector and the area after it.
    const std::string zeros(1024 * 1024, '\0');
    raw.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  (void)runProgram("blockdev", {"--flushbufs", device});
  auto damaged = callWithOutput([&](HelperToolProtocol& p, auto reply) {
    p.checkDiskWithExecutablePath("/usr/bin/ntfsfix", device, reply);
  });
  ASSERT_TRUE(damaged);
  // Damage must show as a nonzero status and come with some explanatory output.
  EXPECT_NE(damaged->status, 0);
  ASSERT_TRUE(damaged->output.has_value());
  EXPECT_FALSE(damaged->output->empty());
}

TEST_F(HelperOnBus, ExfatEraseOfAVolumeAndOfAWholeDisk) {
  // A GPT disk holding one exFAT partition labelled "Old".
  auto disk = LoopImage::withPartitions("gpt", {{{"exfat", "Old"}, 0}}, kDiskSize);
  QUELLON_REQUIRE_SETUP(disk.ok(), disk.ok() ? "" : disk.error().message);
  // The partition node may appear some time after the image is set up, so the test waits for it.
  auto partition = (*disk)->waitForPartition(1);
  ASSERT_TRUE(partition.ok()) << partition.error().message;
  EXPECT_EQ(blkidValue(*partition, "LABEL"), "Old");

  // hasLeaf: the volume itself is erased.
  auto volume = callWithOutput([&](HelperToolProtocol& p, auto reply) {
    // The last argument is the hasLeaf flag; 1 erases only this partition.
    p.formatDiskWithExecutablePath(paths::kDiskutil, *partition, 0, "LEAF", 1, reply);
  });
  ASSERT_TRUE(volume);
  ASSERT_EQ(volume->status, 0) << volume->output.value_or("(null)");
  EXPECT_EQ(blkidValue(*partition, "TYPE"), "exfat");
  EXPECT_EQ(blkidValue(*partition, "LABEL"), "LEAF");

  // Not a leaf: the whole disk gets a new partition map and one exFAT volume.
  auto whole = callWithOutput([&](HelperToolProtocol& p, auto reply) {
    // hasLeaf 0 on the whole disk device rewrites the partition table.
    p.formatDiskWithExecutablePath(paths::kDiskutil, (*disk)->device(), 0, "WHOLE", 0, reply);
  });
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->status, 0) << whole->output.value_or("(null)");
  // After the whole-disk erase the table is GPT again, and partition 1 carries the new volume.
  EXPECT_EQ(blkidValue((*disk)->device(), "PTTYPE"), "gpt");
  // The re-created partition node is awaited again, since repartitioning replaces it.
  auto after = (*disk)->waitForPartition(1);
  ASSERT_TRUE(after.ok()) << after.error().message;
  EXPECT_EQ(blkidValue(*after, "TYPE"), "exfat");
  EXPECT_EQ(blkidValue(*after, "LABEL"), "WHOLE");
}

// A program's exit status and both its output streams in one, for a program
// whose failure is the outcome under test.
platform::Result<platform::foundation::TaskOutput> runWithExitStatus(
    const std::string& program, std::vector<std::string> arguments) {
  // The termination status is read by the caller from the returned output; with Merged output,
  // stderr also lands in standardOutput.
  platform::foundation::Task task;
  task.executablePath = program;
  task.arguments = std::move(arguments);
  task.outputMode = platform::foundation::OutputMode::Merged;
  task.currentDirectory = "/";  // one every user may enter
  return task.run();
}

// The per-mount options (the sixth field of mountinfo) of the mount at the path.
std::string mountOptionsOf(const std::string& path) {
  // Gives an empty string when nothing is mounted at the path, so option searches simply find
  // nothing.
  auto mount = quellon::testsupport::mountAt(path);
  return mount ? mount->options : std::string();
}

TEST_F(HelperOnBus, NtfsMountCreatesTheMountPointAndRemovesItAfterAFailure) {
  auto ntfs = LoopImage::withFileSystem({"ntfs", "Mountable"}, kDiskSize);
  QUELLON_REQUIRE_SETUP(ntfs.ok(), ntfs.ok() ? "" : ntfs.error().message);
  // The pid suffix keeps mount points of test runs held at the same time apart.
  const std::string mountPoint =
      std::string(paths::kMountRoot) + "/Mountable-" + std::to_string(getpid());
  auto mounted = callWithOutput([&](HelperToolProtocol& p, auto reply) {
    p.mountDiskWithMountNTFSExecutablePath("/usr/bin/ntfs-3g", (*ntfs)->device(), "rw", mountPoint,
                                           reply);
  });
  ASSERT_TRUE(mounted);
  EXPECT_EQ(mounted->status, 0) << mounted->output.value_or("(null)");
  // A successful call must leave the folder as a real mount point.
  EXPECT_TRUE(quellon::testsupport::isMountPoint(mountPoint));
  // The helper always adds nosuid,nodev to what the caller asked for.
  const std::string options = mountOptionsOf(mountPoint);
  EXPECT_NE(options.find("nosuid"), std::string::npos) << options;
  EXPECT_NE(options.find("nodev"), std::string::npos) << options;
  (void)runProgram("umount", {mountPoint});
  fs::remove(mountPoint);

  // Options outside the allow-list are refused before anything runs.
  auto refused = callWithOutput([&](HelperToolProtocol& p, auto reply) {
    p.mountDiskWithMountNTFSExecutablePath("/usr/bin/ntfs-3g", (*ntfs)->device(), "rw,suid,dev",
                                           mountPoint, reply);
  });
  ASSERT_TRUE(refused);
  // 126 is the status for a request refused before any program ran; the output names the first
  // offending option.
  EXPECT_EQ(refused->status, 126);
  EXPECT_NE(refused->output.value_or("").find("refused mount option \"suid\""), std::string::npos)
      << refused->output.value_or("(null)");
  EXPECT_FALSE(quellon::testsupport::isMountPoint(mountPoint));
  // The refusal happens before the mount point is created.
  EXPECT_FALSE(fs::exists(mountPoint));

  // exFAT is not NTFS, so ntfs-3g fails on it.
  auto exfat = LoopImage::withFileSystem({"exfat", "NOTNTFS"}, kDiskSize);
  ASSERT_TRUE(exfat.ok()) << exfat.error().message;
  auto failed = callWithOutput([&](HelperToolProtocol& p, auto reply) {
    p.mountDiskWithMountNTFSExecutablePath("/usr/bin/ntfs-3g", (*exfat)->device(), "rw", mountPoint,
                                           reply);
  });
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->status, 0);
  EXPECT_FALSE(quellon::testsupport::isMountPoint(mountPoint));
  // The helper removes a mount point it made when the mount fails.
  EXPECT_FALSE(fs::exists(mountPoint)) << "the failed mount's folder was left behind";

  // A folder that held files before the mount keeps them after a failure.
  fs::create_directories(mountPoint);
  std::ofstream(mountPoint + "/precious.txt") << "data";
  auto failedAgain = callWithOutput([&](HelperToolProtocol& p, auto reply) {
    p.mountDiskWithMountNTFSExecutablePath("/usr/bin/ntfs-3g", (*exfat)->device(), "rw", mountPoint,
                                           reply);
  });
  ASSERT_TRUE(failedAgain);
  EXPECT_NE(failedAgain->status, 0);
  EXPECT_TRUE(fs::exists(mountPoint + "/precious.txt")) << "the failed mount removed a full folder";
  // remove_all is used because the folder still holds the file.
  fs::remove_all(mountPoint);
}

// ntfs-3g takes owners and modes from a volume's .NTFS-3G/UserMapping over
// uid=, gid= and umask=: the helper's mount must not let it.
TEST_F(HelperOnBus, AVolumesOwnUserMappingDecidesNeitherOwnerNorMode) {
  auto disk = LoopImage::withFileSystem({"ntfs", "Mapped"}, kDiskSize);
  QUELLON_REQUIRE_SETUP(disk.ok(), disk.ok() ? "" : disk.error().message);
  const std::string device = (*disk)->device();
  // mkdtemp replaces the XXXXXX in place, so pattern names the new directory.
  char pattern[] = "/tmp/helper-usermapping-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  // Detaches any mount and removes the directory when the test leaves, even through an early
  // ASSERT return.
  struct Folder {
    fs::path path;
    ~Folder() {
      (void)umount2(path.c_str(), MNT_DETACH);
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } craft{pattern};
  // As a block device, ntfs-3g has written everything back when umount returns.
  auto mountToCraft = [&] {
    // Mounted without options, so the volume's own mapping decides owners.
    auto mounted = runProgram("ntfs-3g", {device, craft.path.string()});
    ASSERT_TRUE(mounted.ok()) << mounted.error().message;
  };
  // A mapping that gives every Windows owner a Linux one, then entries that
  // it records as user 1000's with set-id bits, and shared folders.
  mountToCraft();
  fs::create_directory(craft.path / ".NTFS-3G");
  std::ofstream(craft.path / ".NTFS-3G/UserMapping")
      << "::S-1-5-21-3141592653-589793238-462643383-10000\n";
  // Unmounting makes the next mount read the mapping file just written.
  ASSERT_EQ(umount(craft.path.c_str()), 0) << std::strerror(errno);
  mountToCraft();
  std::ofstream(craft.path / "tool") << "#!/bin/sh\n";
  // Owned by user 1000 with setuid and setgid: 06755.
  ASSERT_EQ(chown((craft.path / "tool").c_str(), 1000, 1000), 0);
  ASSERT_EQ(chmod((craft.path / "tool").c_str(), 06755), 0);
  fs::create_directory(craft.path / "shared");
  // A sticky, world-writable directory: 01777.
  ASSERT_EQ(chmod((craft.path / "shared").c_str(), 01777), 0);
  ASSERT_EQ(chmod(craft.path.c_str(), 0777), 0);
  struct stat crafted {};
  ASSERT_EQ(stat((craft.path / "tool").c_str(), &crafted), 0);
  // This confirms the mapping really took effect, so a pass below proves the helper overrode it.
  ASSERT_EQ(crafted.st_uid, 1000u) << "the volume's mapping is not in force";
  ASSERT_EQ(crafted.st_mode & 07777, 06755u);
  ASSERT_EQ(umount(craft.path.c_str()), 0) << std::strerror(errno);

  const uid_t user = 1750;
  const std::string mountPoint =
      std::string(paths::kMountRoot) + "/Mapped-" + std::to_string(getpid());
  auto mounted = callWithOutput([&](HelperToolProtocol& p, auto reply) {
    // The caller asks for uid and gid 1750; the helper's forced options must win over the mapping.
    p.mountDiskWithMountNTFSExecutablePath("/usr/bin/ntfs-3g", device, "uid=1750,gid=1750",
                                           mountPoint, reply);
  });
  ASSERT_TRUE(mounted);
  ASSERT_EQ(mounted->status, 0) << mounted->output.value_or("(null)");
  std::vector<fs::path> entries = {mountPoint};
  for (const auto& entry : fs::recursive_directory_iterator(mountPoint))
    entries.push_back(entry.path());
  // The root, .NTFS-3G, its mapping, tool and shared give the minimum of five.
  EXPECT_GE(entries.size(), 5u);  // the root, .NTFS-3G, its mapping, tool, shared
  for (const auto& entry : entries) {
    struct stat st {};
    // lstat judges each entry itself, not any target it points to.
    ASSERT_EQ(lstat(entry.c_str(), &st), 0) << entry;
    EXPECT_EQ(st.st_uid, user) << entry;
    EXPECT_EQ(st.st_gid, user) << entry;
    // The mask 07077 demands that set-id, sticky, group and other bits are all clear, leaving only
    // owner bits. For tool, 06755 & 07077 = 06055, which would fail.
    EXPECT_EQ(st.st_mode & 07077, 0u) << entry << " has mode " << std::oct << (st.st_mode & 07777);
  }
  (void)runProgram("umount", {mountPoint});
  fs::remove(mountPoint);
}

TEST_F(HelperOnBus, DiskutilRenamesMountsAndUnmountsThroughTheHelper) {
  // diskutil works through udisks2 on the system bus.
  QUELLON_REQUIRE_SYSTEM_STACK();
  auto disk = LoopImage::withFileSystem({"ntfs", "Before"}, kDiskSize);
  QUELLON_REQUIRE_SETUP(disk.ok(), disk.ok() ? "" : disk.error().message);
  const std::string device = (*disk)->device();

  auto renamed = callWithOutput([&](HelperToolProtocol& p, auto reply) {
    // Renaming is only for an unmounted volume, and here the volume is not mounted.
    p.renameUnmountedVolumeWithDiskUtilExecutablePath(paths::kDiskutil, device, "After", reply);
  });
  ASSERT_TRUE(renamed);
  ASSERT_EQ(renamed->status, 0) << renamed->output.value_or("(null)");
  EXPECT_EQ(blkidValue(device, "LABEL"), "After");

  auto mounted = callWithOutput([&](HelperToolProtocol& p, auto reply) {
    p.mountDiskWithDiskUtilExecutablePath(paths::kDiskutil, device, reply);
  });
  ASSERT_TRUE(mounted);
  ASSERT_EQ(mounted->status, 0) << mounted->output.value_or("(null)");
  // mountPointOf gives nothing when the device is not mounted; that becomes an empty string.
  const std::string mountPoint =
      quellon::testsupport::mountPointOf(device).value_or(fs::path()).string();
  EXPECT_FALSE(mountPoint.empty()) << device << " is not mounted";

  // Renaming refuses a mounted volume.
  auto refused = callWithOutput([&](HelperToolProtocol& p, auto reply) {
    // The same rename on the now mounted volume must fail.
    p.renameUnmountedVolumeWithDiskUtilExecutablePath(paths::kDiskutil, device, "Busy", reply);
  });
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->status, 0);

  auto unmounted = callWithOutput([&](HelperToolProtocol& p, auto reply) {
    p.unmountDiskWithDiskUtilExecutablePath(paths::kDiskutil, device, reply);
  });
  ASSERT_TRUE(unmounted);
  EXPECT_EQ(unmounted->status, 0) << unmounted->output.value_or("(null)");
  // Only checked when the earlier mount point was found.
  if (!mountPoint.empty()) {
    EXPECT_FALSE(quellon::testsupport::isMountPoint(mountPoint));
  }
}

TEST_F(HelperOnBus, TheMountLogIsRepliedOnceFromTheKernelLog) {
  Delivery<platform::Error> errors;
  auto proxy = connect(errors);
  Delivery<std::pair<std::optional<std::string>, std::int32_t>> reply;
  // This reply has no output-returning signature, so its pair is delivered directly.
  proxy->getLatestDiskMountLogsWithReply([&](std::optional<std::string> log, std::int32_t status) {
    reply.deliver({log, status});
  });
  auto got = reply.wait(30s);
  ASSERT_TRUE(got);
  // With the driver's kernel side present the log is read; otherwise (no string, -1).
  if (got->second == 0) {
    ASSERT_TRUE(got->first.has_value());
    // A read log is expected to stay under 1024 bytes.
    EXPECT_LT(got->first->size(), 1024u);
  } else {
    EXPECT_EQ(got->second, -1);
    EXPECT_FALSE(got->first.has_value());
  }
  // A pause long enough for any second reply to arrive and be counted.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(reply.count(), 1);
  EXPECT_EQ(errors.count(), 0);
}

TEST_F(HelperOnBus, TwoClientsAreServedAtTheSameTime) {
  Delivery<platform::Error> slowErrors, fastErrors;
  // Two separate connections, so the helper sees two clients.
  auto slow = connect(slowErrors);
  auto fast = connect(fastErrors);
  Delivery<bool> slowReply;
  const auto started = std::chrono::steady_clock::now();
  // The slow call runs sleep 3, which keeps that call open for three seconds.
  slow->empiricalTestForFullDiskAccessWithCommand("/bin/sleep", {"3"},
                                                  [&](bool g) { slowReply.deliver(g); });
  // The first client's program runs before the second client asks.
  std::optional<pid_t> helper;
  // Polls up to 100 times at 100 ms intervals, about 10 s in all, since activation starts the
  // helper only on the first message.
  for (int i = 0; i < 100 && !helper; ++i) {
    helper = bus->helperPid();
    if (!helper) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(helper);
  // A sleep child of the helper means the slow call is in progress.
  ASSERT_TRUE(waitForChild(*helper, "sleep"));
  Delivery<std::optional<std::string>> version;
  fast->getVersionWithReply([&](std::optional<std::string> v) { version.deliver(v); });
  ASSERT_TRUE(version.wait(30s).has_value());
  // The slow reply must still be pending when the fast one has arrived.
  EXPECT_FALSE(slowReply.wait(0ms).has_value()) << "the second client waited for the first";
  EXPECT_EQ(slowReply.wait(30s), false);  // sleep exits with 0
  // The slow call could not have finished sooner than its three-second sleep.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(slowErrors.count() + fastErrors.count(), 0);
}

TEST_F(HelperOnBus, ACallLongerThanTheBusDefaultTimeoutIsStillAnswered) {
  // sd-bus gives up on a call after 25 seconds unless told otherwise; a
  // format takes minutes, so calls carry no timeout. The test configuration
  // binds a checker that takes 28 seconds (the check's own deadline is
  // hours), so nothing but the bus could end this call early.
  auto disk = LoopImage::withFileSystem({}, kDiskSize);
  QUELLON_REQUIRE_SETUP(disk.ok(), disk.ok() ? "" : disk.error().message);
  const std::string device = (*disk)->device();
  Delivery<platform::Error> errors;
  auto proxy = connect(errors);
  Delivery<Output> reply;
  const auto started = std::chrono::steady_clock::now();
  proxy->checkDiskWithExecutablePath(paths::kSlowChecker, device,
                                     [&](std::optional<std::string> o, std::int32_t s) {
                                       reply.deliver({o, s});
                                     });
  // A reply, or the error that ends the call early.
  std::optional<Output> got;
  // Polls in 200 ms steps and stops at the first reply, at any error, or after 90 s.
  while (!got && errors.count() == 0 && std::chrono::steady_clock::now() - started < 90s)
    got = reply.wait(200ms);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(errors.count(), 0) << (errors.count() ? errors.wait(0ms)->message : "");
  ASSERT_TRUE(got) << "no reply";
  EXPECT_EQ(got->status, 0);
  // The slow checker's exact output names the device it was given.
  EXPECT_EQ(got->output.value_or("(null)"), "slow check of " + device + "\n");
  EXPECT_GE(took, 28s) << "the checker ended early";
}

TEST_F(HelperOnBus, AHelperKilledMidCallRunsTheErrorHandlerOnceAndNoReply) {
  Delivery<platform::Error> errors;
  auto proxy = connect(errors);
  Delivery<bool> reply;
  // sleep 4 gives time to kill the helper while the call is open.
  proxy->empiricalTestForFullDiskAccessWithCommand("/bin/sleep", {"4"},
                                                   [&](bool g) { reply.deliver(g); });
  std::optional<pid_t> pid;
  // Waits before each look, because the helper starts only after the message is sent.
  for (int i = 0; i < 100 && !pid; ++i) {
    std::this_thread::sleep_for(100ms);
    pid = bus->helperPid();
  }
  ASSERT_TRUE(pid);
  // Killed while it runs the program.
  const auto program = waitForChild(*pid, "sleep");
  ASSERT_TRUE(program);
  // The helper is killed, not its sleep child, which keeps running on its own.
  ASSERT_EQ(kill(*pid, SIGKILL), 0);
  auto error = errors.wait(20s);
  ASSERT_TRUE(error);
  // Losing a running helper reports an interruption, not an invalid connection.
  EXPECT_EQ(error->code, platform::xpc::kConnectionInterrupted) << error->message;
  // No reply comes even after the program has ended on its own.
  EXPECT_TRUE(waitForEnd(*program));
  EXPECT_EQ(errors.count(), 1);
  EXPECT_EQ(reply.count(), 0);

  // The next message starts the helper again.
  Delivery<std::optional<std::string>> version;
  // The same proxy is reused; the bus activates a new helper for it.
  proxy->getVersionWithReply([&](std::optional<std::string> v) { version.deliver(v); });
  EXPECT_TRUE(version.wait(30s).has_value());
}

TEST_F(HelperOnBus, AMissingServiceRunsTheErrorHandlerOnceAndInvalidates) {
  Delivery<platform::Error> errors;
  // An unknown name with flags 0, so the bus has nothing to activate.
  auto connection = platform::xpc::Connection::create("com.velto.test.NoSuchService", 0);
  connection->setRemoteObjectInterface(shared::helperToolInterface());
  Delivery<bool> invalidated;
  connection->setInvalidationHandler([&] { invalidated.deliver(true); });
  connection->resume();
  connections.push_back(connection);
  auto proxy = connection->remoteObjectProxyWithErrorHandler<HelperToolProtocol>(
      [&](const platform::Error& e) { errors.deliver(e); });
  Delivery<std::optional<std::string>> version;
  proxy->getVersionWithReply([&](std::optional<std::string> v) { version.deliver(v); });
  auto error = errors.wait(20s);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, platform::xpc::kConnectionInvalid);
  // The bus's ServiceUnknown error text is passed on in the message.
  EXPECT_NE(error->message.find("ServiceUnknown"), std::string::npos) << error->message;
  EXPECT_EQ(invalidated.wait(5s), true);
  // Gives time for duplicate error, reply or invalidation callbacks to show up.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(errors.count(), 1);
  EXPECT_EQ(version.count(), 0);
  EXPECT_EQ(invalidated.count(), 1);
}

TEST_F(HelperOnBus, MessagesWaitForResumeAndAnInvalidatedConnectionSendsNothing) {
  // Unlike connect, this connection is not resumed until later.
  auto connection = platform::xpc::Connection::create(shared::kHelperToolMachServiceName,
                                                      platform::xpc::Connection::kPrivileged);
  connection->setRemoteObjectInterface(shared::helperToolInterface());
  Delivery<bool> invalidated;
  connection->setInvalidationHandler([&] { invalidated.deliver(true); });
  connections.push_back(connection);
  Delivery<platform::Error> errors;
  auto proxy = connection->remoteObjectProxyWithErrorHandler<HelperToolProtocol>(
      [&](const platform::Error& e) { errors.deliver(e); });
  ASSERT_NE(proxy, nullptr);

  Delivery<std::optional<std::string>> version;
  proxy->getVersionWithReply([&](std::optional<std::string> v) { version.deliver(v); });
  // Half a second with no reply shows the message was held back.
  EXPECT_FALSE(version.wait(500ms).has_value()) << "sent before resume";
  connection->resume();
  ASSERT_TRUE(version.wait(30s).has_value());

  // Invalidating from inside a reply handler (as the application does after a
  // format) neither deadlocks nor runs the invalidation handler twice.
  Delivery<bool> second;
  proxy->getVersionWithReply([&](std::optional<std::string>) {
    // Invalidated from within the reply handler; second is still delivered after it, proving the
    // call returned.
    connection->invalidate();
    second.deliver(true);
  });
  ASSERT_EQ(second.wait(30s), true);
  EXPECT_EQ(invalidated.wait(5s), true);

  Delivery<std::optional<std::string>> late;
  // A call on the invalidated connection reaches only the error handler.
  proxy->getVersionWithReply([&](std::optional<std::string> v) { late.deliver(v); });
  auto error = errors.wait(5s);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, platform::xpc::kConnectionInvalid);
  // A pause so that any late reply or second error would be counted.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(late.count(), 0);
  EXPECT_EQ(errors.count(), 1);
  EXPECT_EQ(invalidated.count(), 1);
}

TEST_F(HelperOnBus, AMessageWithoutReplySentJustBeforeInvalidateStillArrives) {
  // The link root may not exist yet.
  fs::create_directories(paths::kLinkRoot);
  const fs::path link = fs::path(paths::kLinkRoot) / ("disk-" + std::to_string(getpid()));
  // Clears a link left by an earlier run with the same pid.
  fs::remove(link);
  // A link leads only to a volume mounted below the mount root.
  const fs::path volume = fs::path(paths::kMountRoot) / ("Linked-" + std::to_string(getpid()));
  fs::create_directories(volume);
  // A small tmpfs mounted nosuid,nodev, so the target is a real mounted volume below the mount
  // root.
  ASSERT_EQ(::mount("tmpfs", volume.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k"), 0)
      << std::strerror(errno);
  Delivery<platform::Error> errors;
  auto proxy = connect(errors);
  // addLinkPath has no reply, so only the link itself shows it was handled.
  proxy->addLinkPath(link.string(), volume.string());
  connections.back()->invalidate();  // as the application does right after revealFSDir:
  bool made = false;
  // Polls up to 100 times at 100 ms for the link to appear.
  for (int i = 0; i < 100 && !made; ++i) {
    std::this_thread::sleep_for(100ms);
    made = fs::is_symlink(link);
  }
  EXPECT_TRUE(made) << link;
  if (made) {
    EXPECT_EQ(fs::read_symlink(link), volume);
  }
  fs::remove(link);
  ::umount2(volume.c_str(), MNT_DETACH);
  fs::remove(volume);
  EXPECT_EQ(errors.count(), 0);
}

TEST_F(HelperOnBus, AClientThatIsNotRootAndNotAuthorisedIsRefused) {
  // The probe client's exit status reports the outcome of its call.
  const std::string probe = QUELLON_TEST_PROBE_CLIENT;
  auto asRoot = runWithExitStatus(probe, {});
  ASSERT_TRUE(asRoot.ok()) << asRoot.error().message;
  // Run as root, the probe is expected to exit 0.
  EXPECT_EQ(asRoot->terminationStatus, 0) << asRoot->standardOutput;
  // nobody runs a copy it can reach, wherever the build tree lies.
  auto staged = quellon::testsupport::stageFor(probe, {65534, 65534, {}});
  ASSERT_TRUE(staged.ok()) << staged.error().message;
  auto asNobody = runWithExitStatus(
      "/usr/bin/setpriv",
      {"--reuid=65534", "--regid=65534", "--clear-groups", "--", (*staged)->path().string()});
  ASSERT_TRUE(asNobody.ok()) << asNobody.error().message;
  const std::string& said = asNobody->standardOutput;
  // 3 is the probe's exit status for this refusal.
  EXPECT_EQ(asNobody->terminationStatus, 3) << said;
  EXPECT_NE(said.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << said;
  // Refused for who it is, not because it could not be identified.
  EXPECT_NE(said.find("uid 65534"), std::string::npos) << said;
}

TEST_F(HelperOnBus, ProgramsAndDisksOutsideTheConfigurationAreRefusedOverTheBus) {
  auto program = callWithOutput([&](HelperToolProtocol& p, auto reply) {
    // /usr/bin/touch is outside the configuration, so this is refused with 126.
    p.checkDiskWithExecutablePath("/usr/bin/touch", "/dev/loop0", reply);
  });
  ASSERT_TRUE(program);
  EXPECT_EQ(program->status, 126);
  auto disk = callWithOutput([&](HelperToolProtocol& p, auto reply) {
    p.checkDiskWithExecutablePath("/usr/bin/ntfsfix", "/dev/null", reply);
  });
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->status, 126);
  // /dev/null is a character device, so the disk check rejects it.
  EXPECT_NE(disk->output.value_or("").find("not a block device"), std::string::npos);
}

TEST_F(HelperOnBus, ProgramsRunOnlyForTheOperationsTheyAreBoundTo) {
  auto disk = LoopImage::withFileSystem({"ntfs", "Keep"}, kDiskSize);
  QUELLON_REQUIRE_SETUP(disk.ok(), disk.ok() ? "" : disk.error().message);
  const std::string device = (*disk)->device();
  // A file only root may read: /bin/cat given it as the "new name" would
  // reply its contents.
  const fs::path secret = fs::path(paths::kTestDir) / ("root-only-" + std::to_string(getpid()));
  std::ofstream(secret) << "root's secret\n";
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);

  // Each call pairs a configured program with an operation it is not bound to, labelled for the
  // failure messages.
  const std::vector<std::pair<
      const char*, std::function<void(HelperToolProtocol&, HelperToolProtocol::OutputReply)>>>
      calls = {
          {"format with cat",
           [&](HelperToolProtocol& p, auto reply) {
             p.formatNTFSDiskWithExecutablePath("/bin/cat", device, secret.string(), reply);
           }},
          {"rename with cat",
           [&](HelperToolProtocol& p, auto reply) {
             p.renameUnmountedVolumeWithDiskUtilExecutablePath("/bin/cat", device, secret.string(),
                                                               reply);
           }},
          {"check with cat",
           [&](HelperToolProtocol& p, auto reply) {
             p.checkDiskWithExecutablePath("/bin/cat", device, reply);
           }},
          {"check with the formatter",
           [&](HelperToolProtocol& p, auto reply) {
             p.checkDiskWithExecutablePath(paths::kNtfsFormatter, device, reply);
           }},
      };
  for (const auto& [name, call] : calls) {
    auto got = callWithOutput(call);
    ASSERT_TRUE(got) << name;
    // Every pairing is refused with 126 before the program runs.
    EXPECT_EQ(got->status, 126) << name;
    // The secret must not appear in any output, which would mean cat ran on it.
    EXPECT_EQ(got->output.value_or("").find("root's secret"), std::string::npos) << name;
    EXPECT_NE(got->output.value_or("").find("not bound to"), std::string::npos)
        << name << ": " << got->output.value_or("(null)");
  }
  fs::remove(secret);
  // Nothing touched the volume.
  EXPECT_EQ(blkidValue(device, "TYPE"), "ntfs");
  EXPECT_EQ(blkidValue(device, "LABEL"), "Keep");

  // The access test reads nothing but its probe path.
  Delivery<platform::Error> errors;
  auto proxy = connect(errors);
  Delivery<bool> granted;
  proxy->empiricalTestForFullDiskAccessWithCommand("/bin/cat", {"/dev/null"},
                                                   [&](bool g) { granted.deliver(g); });
  // The expected reply here is false, unlike the probe in the earlier access test.
  EXPECT_EQ(granted.wait(30s), false);
  EXPECT_EQ(errors.count(), 0);
}

TEST_F(HelperOnBus, TheDiskTheSystemStandsOnIsRefused) {
  // The root file system's device by number: udisks2 may not know it here.
  struct stat st {};
  ASSERT_EQ(stat("/", &st), 0);
  // Major number 0 means the root file system is not on a block device, so the test cannot run.
  QUELLON_REQUIRE_SETUP(major(st.st_dev) != 0, "the root file system is on no block device");
  // The sysfs uevent file for the major:minor pair gives the kernel's device name.
  std::ifstream uevent("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                       std::to_string(minor(st.st_dev)) + "/uevent");
  std::string line, name;
  while (std::getline(uevent, line))
    if (line.rfind("DEVNAME=", 0) == 0) name = line.substr(8);
  ASSERT_FALSE(name.empty());
  const std::string device = "/dev/" + name;
  // The check is the one operation here that would not write if it ran.
  auto got = callWithOutput([&](HelperToolProtocol& p, auto reply) {
    p.checkDiskWithExecutablePath("/usr/bin/ntfsfix", device, reply);
  });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 126);
  EXPECT_NE(got->output.value_or("").find("the running system stands on it"), std::string::npos)
      << got->output.value_or("(null)");
}

TEST_F(HelperOnBus, OnlyTheDriversModuleIsLoaded) {
  Delivery<platform::Error> errors;
  auto proxy = connect(errors);
  const fs::path module =
      fs::path(paths::kTestDir) / ("caller-" + std::to_string(getpid()) + ".ko");
  // A file that is not a kernel module, placed outside the driver's installed location.
  std::ofstream(module) << "not a module";
  Delivery<std::pair<std::uint64_t, std::int32_t>> reply;
  proxy->loadInstalledKernelExtensionAtPath(module.string(), [&](std::uint64_t s, std::int32_t r) {
    reply.deliver({s, r});
  });
  auto got = reply.wait(30s);
  fs::remove(module);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, 1u);  // systemPolicy
  // The exact second value is compared against a fixed constant.
  EXPECT_EQ(static_cast<std::uint32_t>(got->second), 0xdc00801bu);
  Delivery<std::pair<std::uint64_t, std::int32_t>> byName;
  // Loading by the name "loop" gets the same first value, 1.
  proxy->loadInstalledKernelExtensionWithBundleId("loop", [&](std::uint64_t s, std::int32_t r) {
    byName.deliver({s, r});
  });
  got = byName.wait(30s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, 1u);
  EXPECT_EQ(errors.count(), 0);
}

}  // namespace
}  // namespace helper::systemtest
