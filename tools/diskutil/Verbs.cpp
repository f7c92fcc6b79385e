#include "tools/diskutil/Verbs.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/core/VolumeLabel.hpp"
#include "platform/foundation/Task.hpp"
#include "tools/diskutil/Device.hpp"
#include "tools/diskutil/Labels.hpp"
#include "tools/diskutil/MountRemoval.hpp"

namespace tools::diskutil {

namespace {

// The GPT type of a basic data partition, the type exFAT volumes carry.
constexpr const char* kBasicDataType = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

void say(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

int fail(const std::string& text) {
  std::fputs(("Error: " + text + "\n").c_str(), stderr);
  std::fflush(stderr);
  return 1;
}

// Runs a program; its output becomes ours. True when it exited with 0.
bool run(const std::string& program, std::vector<std::string> arguments,
         std::optional<std::string> input = std::nullopt) {
  platform::foundation::Task task;
  task.executablePath = program;
  task.arguments = std::move(arguments);
  task.outputMode = platform::foundation::OutputMode::Merged;
  task.standardInput = std::move(input);
  auto result = task.run();
  if (!result.ok()) {
    fail("cannot run " + program + ": " + result.error().message);
    return false;
  }
  say(result->standardOutput);
  return result->succeeded();
}

// Takes off every mount of the device, newest first (a mount inside another
// of the same device comes off before it), each by the handle of what was
// found; true when the table lists none of them afterwards.
bool unmountAll(const std::string& device) {
  const auto mounts = mountsOf(device);
  for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
    if (auto done = unmountFound(*it); !done.ok()) fail(done.error().message);
  return mountsOf(device).empty();
}

bool waitForBlockDevice(const std::string& disk, const std::string& path, const ToolPaths& tools) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (isBlockDevice(path)) return true;
    if (attempt == 0) run(tools.udevadm, {"settle", "--timeout=10"});
    // Some kernels leave a loop device's table unscanned: tell the kernel of
    // the partitions explicitly.
    if (attempt == 5 || attempt == 50) run(tools.partx, {"--update", disk});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// libblkid reads at most 127 bytes of a label, and an NTFS label can hold
// three times as many: ntfslabel without a new name prints the whole label.
std::optional<std::string> ntfsLabelOnDisk(const std::string& device, const ToolPaths& tools) {
  platform::foundation::Task task;
  task.executablePath = tools.ntfslabel;
  task.arguments = {device};
  auto result = task.run();
  if (!result.ok() || !result->succeeded()) return std::nullopt;
  std::string label = std::move(result->standardOutput);
  if (!label.empty() && label.back() == '\n') label.pop_back();
  return label;
}

int eraseVolume(const Command& c, const std::string& name, const ToolPaths& tools) {
  if (!unmountAll(c.device)) return fail("could not unmount " + c.device);
  const std::string label = exfatLabel(c.name);
  say("Started erase on " + name + "\n");
  if (!run(tools.mkfsExfat, {"-L", label, c.device}))
    return fail("formatting " + c.device + " as ExFAT failed");
  say("Finished erase on " + name + " (" + label + ")\n");
  return 0;
}

int eraseDisk(const Command& c, const std::string& name, const ToolPaths& tools) {
  if (isPartition(name)) return fail(c.device + " is a partition, not a whole disk");
  if (!unmountAll(c.device)) return fail("could not unmount " + c.device);
  for (const auto& partition : partitionsOf(name))
    if (!unmountAll(partition)) return fail("could not unmount " + partition);
  say("Started erase on " + name + "\nCreating the partition map\n");
  if (!run(tools.sfdisk,
           {"--quiet", "--wipe", "always", "--wipe-partitions", "always", "--label", "gpt",
            c.device},
           std::string("type=") + kBasicDataType + "\n"))
    return fail("writing a new partition map to " + c.device + " failed");
  const std::string partition = "/dev/" + firstPartitionName(name);
  if (!waitForBlockDevice(c.device, partition, tools))
    return fail("the new partition " + partition + " did not appear");
  const std::string label = exfatLabel(c.name);
  if (!run(tools.mkfsExfat, {"-L", label, partition}))
    return fail("formatting " + partition + " as ExFAT failed");
  say("Finished erase on " + name + " (" + label + ")\n");
  return 0;
}

int mount(const Command& c, const ToolPaths& tools) {
  if (auto mounts = mountsOf(c.device); !mounts.empty()) {
    say("Volume on " + c.device + " is already mounted at " + mounts.front().mountPoint + "\n");
    return 0;
  }
  if (!run(tools.udisksctl, {"mount", "--no-user-interaction", "-b", c.device}))
    return fail("mounting " + c.device + " failed");
  return 0;
}

int unmount(const Command& c) {
  if (mountsOf(c.device).empty()) {
    say("Volume on " + c.device + " was already unmounted\n");
    return 0;
  }
  if (!unmountAll(c.device)) return fail("unmounting " + c.device + " failed");
  say("Volume on " + c.device + " unmounted\n");
  return 0;
}

int rename(const Command& c, const ToolPaths& tools) {
  if (isReadAsAnOption(c.name))
    return fail("a volume name must not begin with \"-\": \"" + c.name + "\"");
  if (!mountsOf(c.device).empty())
    return fail(c.device + " is mounted; unmount it before renaming");
  auto type = fileSystemType(c.device);
  if (!type) return fail("no file system found on " + c.device);
  // A name the file system cannot hold is refused, never cut short.
  if (auto fits = platform::checkVolumeLabelLength(*type, c.name); !fits)
    return fail(fits.error().message);
  std::string label;
  bool ok;
  if (*type == "ntfs") {
    label = ntfsLabel(c.name);
    ok = run(tools.ntfslabel, {c.device, label});
  } else if (*type == "exfat") {
    label = exfatLabel(c.name);
    ok = run(tools.exfatlabel, {c.device, label});
  } else if (*type == "vfat") {
    label = c.name;
    ok = run(tools.fatlabel, {c.device, label});
  } else {
    return fail("renaming a " + *type + " volume is not supported");
  }
  if (!ok) return fail("renaming " + c.device + " failed");
  // A label tool can exit 0 without writing the label: only the volume
  // itself tells whether the rename happened.
  const auto now = *type == "ntfs" ? ntfsLabelOnDisk(c.device, tools) : volumeLabel(c.device);
  if (!now || !labelMatches(*type, label, *now))
    return fail("renaming " + c.device + " failed: its label is \"" + now.value_or("") +
                "\", not \"" + label + "\"");
  say("Volume on " + c.device + " renamed to " + c.name + "\n");
  return 0;
}

}  // namespace

int runCommand(const Command& c, const ToolPaths& tools) {
  if (!isBlockDevice(c.device)) return fail(c.device + " is not a block device");
  auto name = kernelName(c.device);
  if (!name) return fail(c.device + " cannot be resolved");
  switch (c.verb) {
    case Verb::EraseVolume:
      return eraseVolume(c, *name, tools);
    case Verb::EraseDisk:
      return eraseDisk(c, *name, tools);
    case Verb::Mount:
      return mount(c, tools);
    case Verb::Unmount:
      return unmount(c);
    case Verb::Rename:
      return rename(c, tools);
  }
  return fail("unknown verb");
}

}  // namespace tools::diskutil
