/*
 * Support for the helper's root-only system tests: running outside programs, a private D-Bus
 * daemon, and loop devices over throwaway image files. Every outside program goes through
 * runProgram, which hands the program's merged output and exit status to the caller.
 * TestBus::start launches dbus-daemon from the test configuration and exports its address in an
 * environment variable, so this process's clients reach that bus until the TestBus is destroyed.
 * The destructor finds the helper's pid through that same bus, so it must run while the bus still
 * answers. LoopDisk makes a 48 MiB image, formats it, attaches it and later unmounts, detaches and
 * deletes it.
 */
#include "tests/helper/SystemSupport.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/foundation/Task.hpp"
#include "platform/xpc/BusNames.hpp"
#include "quellon/HelperTestPaths.hpp"
#include "shared/HelperToolProtocol.hpp"

namespace helper::systemtest {

namespace fs = std::filesystem;
using platform::Error;

// Only the exact value "true" counts, so an unset CI or one set to "1" or "TRUE" gives false.
bool inCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Standard output and standard error come back merged into one string. When the task cannot run at
// all, the error message takes the place of the output and the status is -1, so a caller that only
// checks status != 0 treats a launch failure like a failed exit.
Ran runProgram(const std::string& program, const std::vector<std::string>& arguments) {
  platform::foundation::Task task;
  task.executablePath = program;
  task.arguments = arguments;
  task.outputMode = platform::foundation::OutputMode::Merged;
  auto result = task.run();
  if (!result.ok()) return {result.error().message, -1};
  return {result->standardOutput, result->terminationStatus};
}

// Needs root and the configuration file; either one missing gives an error before anything starts.
platform::Result<std::unique_ptr<TestBus>> TestBus::start() {
  if (geteuid() != 0) return Error("the helper's system tests need root");
  if (!fs::exists(quellon::helper_test::kTestBusConfig))
    return Error(std::string("no test bus configuration at ") +
                 quellon::helper_test::kTestBusConfig);
  // Any error return from here on destroys this object. Its destructor then runs with daemon_
  // still -1, so no daemon is signalled.
  std::unique_ptr<TestBus> bus(new TestBus());
  {
    // With --fork the daemon prints its address and pid, then detaches from
    // the output pipe.
    platform::foundation::Task task;
    task.executablePath = "/usr/bin/dbus-daemon";
    task.arguments = {std::string("--config-file=") + quellon::helper_test::kTestBusConfig,
                      "--fork", "--print-address=1", "--print-pid=1", "--nosyslog"};
    auto result = task.run();
    if (!result.ok()) return Error("dbus-daemon cannot start: " + result.error().message);
    std::istringstream lines(result->standardOutput);
    std::string line, pid;
    // The daemon prints its address and its pid on separate lines. A line holding ':' is taken as
    // the address and any other non-empty line as the pid; if either kind appears twice, the later
    // line wins.
    while (std::getline(lines, line)) {
      if (line.find(':') != std::string::npos)
        bus->address_ = line;
      else if (!line.empty())
        pid = line;
    }
    if (bus->address_.empty() || pid.empty())
      return Error("dbus-daemon gave no address: " + result->standardOutput +
                   result->standardError);
    bus->daemon_ = static_cast<pid_t>(std::stol(pid));
  }
  // The third argument, 1, overwrites any address already set, so clients created after this point
  // connect to the private bus; the destructor unsets the variable again.
  setenv(platform::xpc::kBusAddressVariable, bus->address_.c_str(), 1);
  return bus;
}

// Asks the bus daemon which Unix process owns the helper's service name. busctl prints a type
// signature and then the value, e.g. "u 4321" gives 4321. A non-zero exit, such as when the name
// has no owner, or any other reply shape gives nullopt.
std::optional<pid_t> TestBus::helperPid() const {
  auto ran = runProgram("/usr/bin/busctl",
                        {"--address=" + address_, "call", "org.freedesktop.DBus",
                         "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", "s", shared::kHelperToolMachServiceName});
  if (ran.status != 0) return std::nullopt;
  std::istringstream in(ran.output);
  std::string type;
  long pid = 0;
  if (!(in >> type >> pid) || type != "u") return std::nullopt;
  return static_cast<pid_t>(pid);
}

// The helper's pid is looked up first because the lookup goes through the bus, which cannot answer
// once the daemon is signalled.
TestBus::~TestBus() {
  auto helper = helperPid();
  if (helper) kill(*helper, SIGTERM);
  if (daemon_ > 0) kill(daemon_, SIGTERM);
  // The helper leaves when its bus goes; wait for it so that no test leaves it behind.
  for (int i = 0; helper && i < 50 && kill(*helper, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (helper && kill(*helper, 0) == 0) kill(*helper, SIGKILL);
  unsetenv(platform::xpc::kBusAddressVariable);
}

platform::Result<std::unique_ptr<LoopDisk>> LoopDisk::create(Content content,
                                                             const std::string& label) {
  if (geteuid() != 0) return Error("loop devices need root");
  // mkstemps with suffix length 4 keeps ".img" and fills in the six X characters. The descriptor
  // is closed because only the path is used afterwards.
  char pattern[] = "/tmp/helper-disk-XXXXXX.img";
  int fd = mkstemps(pattern, 4);
  if (fd < 0) return Error("cannot make an image file");
  close(fd);
  std::unique_ptr<LoopDisk> disk(new LoopDisk());
  disk->image_ = pattern;
  // Every image is 48 MiB, whatever its content.
  fs::resize_file(disk->image_, 48ull * 1024 * 1024);
  // Starts out as success, so Content::Blank skips formatting and goes straight to attaching.
  Ran made{"", 0};
  switch (content) {
    case Content::Blank:
      break;
    case Content::Ntfs:
      made = runProgram("/sbin/mkntfs",
                        {"--quiet", "--quick", "--force", "--label=" + label, disk->image_});
      break;
    case Content::Exfat:
      made = runProgram("/usr/sbin/mkfs.exfat", {"-L", label, disk->image_});
      break;
    // sfdisk reads a one-line script from standard input and writes a GPT holding one partition of
    // that type. The file system is made only after the image is attached, because the partition's
    // device node exists only then.
    case Content::PartitionedExfat: {
      platform::foundation::Task task;
      task.executablePath = "/usr/sbin/sfdisk";
      task.arguments = {"--quiet", "--label", "gpt", disk->image_};
      task.standardInput = "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n";
      task.outputMode = platform::foundation::OutputMode::Merged;
      auto r = task.run();
      made = r.ok() ? Ran{r->standardOutput, r->terminationStatus} : Ran{r.error().message, -1};
      break;
    }
  }
  if (made.status != 0) return Error("cannot make the image: " + made.output);
  // --find takes a free loop device, --show prints its path, and --partscan makes the kernel
  // create its partition nodes. The first output line is the device path, e.g. "/dev/loop3".
  auto attached = runProgram("/sbin/losetup", {"--find", "--show", "--partscan", disk->image_});
  if (attached.status != 0) return Error("losetup failed: " + attached.output);
  disk->device_ = attached.output.substr(0, attached.output.find('\n'));
  if (content == Content::PartitionedExfat) {
    auto partition = disk->firstPartition();
    if (!partition) return Error("the partition of " + disk->device_ + " did not appear");
    auto formatted = runProgram("/usr/sbin/mkfs.exfat", {"-L", label, *partition});
    if (formatted.status != 0) return Error("mkfs.exfat failed: " + formatted.output);
  }
  return disk;
}

// Polls up to 50 times, 100 ms apart (about 5 seconds). On attempts 5, 15, 25, 35 and 45 it also
// runs partx --update, asking the kernel to rescan the partition table in case the node did not
// appear on its own.
std::optional<std::string> LoopDisk::firstPartition() const {
  const std::string partition = device_ + "p1";
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (fs::is_block_file(partition)) return partition;
    if (attempt % 10 == 5) runProgram("/usr/bin/partx", {"--update", device_});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// Only a disk that was attached has mounts to undo and a device to detach. The image file is
// removed in every case.
LoopDisk::~LoopDisk() {
  if (!device_.empty()) {
    // Whatever a test left mounted from this disk is unmounted first.
    std::ifstream mounts("/proc/self/mounts");
    std::string source, target, rest;
    std::vector<std::string> targets;
    // Each /proc/self/mounts line starts with the source and the target, and the rest of the line
    // is skipped. A source that begins with the device path also matches its partitions, e.g.
    // "/dev/loop3p1" for "/dev/loop3".
    while (mounts >> source >> target && std::getline(mounts, rest))
      if (source.rfind(device_, 0) == 0) targets.push_back(target);
    for (const auto& t : targets) runProgram("/bin/umount", {t});
    // Unmounting comes before detaching because a loop device still in use by a mount cannot be
    // released.
    runProgram("/sbin/losetup", {"--detach", device_});
  }
  std::error_code ec;
  // The error_code overload keeps a missing or undeletable image from throwing inside a
  // destructor.
  fs::remove(image_, ec);
}

// The -p option makes blkid probe the device itself rather than use its cache. Trailing newlines
// and spaces are stripped, so a tag the device lacks, or a failed run, gives whatever blkid
// printed, usually an empty string.
std::string blkidValue(const std::string& device, const std::string& tag) {
  auto ran = runProgram("/sbin/blkid", {"-p", "-o", "value", "-s", tag, device});
  std::string value = ran.output;
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

}  // namespace helper::systemtest
