/*
 * Implements attach. It resolves and probes the image and refuses UDIF and encrypted images. It
 * then reuses a loop device already backed by the file, or sets up a new one with partition
 * scanning, and adds partition devices for the probed partitions. Finally it prints the device
 * list with mount points taken from the mount table, as a plist when -plist is given.
 */
#include <sys/stat.h>

#include "tools/hdiutil/AttachPlist.hpp"
#include "tools/hdiutil/ImagePath.hpp"
#include "tools/hdiutil/LoopDevice.hpp"
#include "tools/hdiutil/MountTable.hpp"
#include "tools/hdiutil/Output.hpp"
#include "tools/hdiutil/Password.hpp"
#include "tools/hdiutil/Probe.hpp"
#include "tools/hdiutil/Verbs.hpp"

namespace tools::hdiutil {
namespace {

std::vector<PartitionPlace> partitionPlaces(const ImageFacts& facts) {
  std::vector<PartitionPlace> places;
  for (const PartitionFacts& partition : facts.partitions) {
    if (partition.container || partition.number <= 0) continue;
    // Start and length are in 512-byte sectors: a start of 2048 gives a byte offset of 1048576.
    // Container entries and entries without a positive number get no device.
    places.push_back({partition.number, partition.start * 512, partition.length * 512});
  }
  return places;
}

}  // namespace

platform::Result<void> runAttach(const Command& command) {
  auto path = pathFromArgument(command.operands.front());
  if (!path) return path.error();
  auto facts = probeImage(*path);
  if (!facts) return facts.error();
  if (facts->kind == ImageKind::Udif) {
    return platform::Error(path->string() + ": UDIF images cannot be attached on this system");
  }
  // The password's value is not used here, but a failed read still fails the verb.
  if (command.has("-stdinpass")) {
    auto password = readPassword();
    if (!password) return password.error();
  }
  if (facts->encrypted) {
    return platform::Error(path->string() + ": encrypted images cannot be unlocked on this system");
  }

  // An image already attached is reported as it is: a second loop device on
  // the same file would let two mounts write the same blocks.
  std::string loopName;
  const auto existing = loopsBackedBy(*path);
  if (!existing.empty()) {
    loopName = existing.front();
    // Bring back partition devices that a re-read of the table dropped.
    if (partitionScanEnabled(loopName)) {
      auto added = addPartitionDevices("/dev/" + loopName, partitionPlaces(*facts));
      if (!added) return added.error();
    }
  } else {
    LoopOptions options;
    // ISO images are always attached read-only, as are images the probe found not writable.
    options.readOnly =
        command.has("-readonly") || !facts->writable || facts->kind == ImageKind::Iso;
    options.partitionScan = true;
    auto device = attachLoop(*path, options);
    if (!device) return device.error();
    loopName = std::filesystem::path(*device).filename().string();
    // Only a loop device set up by this call is detached on failure; a reused one is left as it
    // was.
    if (auto added = addPartitionDevices(*device, partitionPlaces(*facts)); !added) {
      (void)detachLoop(*device);
      return added.error();
    }
  }

  const auto table = readMountTable();
  auto mountPointOf = [&](const std::string& devEntry) -> std::string {
    const auto number = deviceNumber(std::filesystem::path(devEntry).filename().string());
    // When the device number cannot be found, 0:0 is passed. Only the first mount point found is
    // reported.
    const auto points =
        mountPointsOf(table, devEntry, number ? number->major : 0, number ? number->minor : 0);
    return points.empty() ? std::string() : points.front();
  };
  const auto entities = systemEntities(*facts, loopName, loopPartitions(loopName), mountPointOf);
  if (command.has("-plist")) return printPlist(attachPlist(entities));
  return printText(attachText(entities));
}

}  // namespace tools::hdiutil
