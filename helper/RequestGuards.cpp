/*
 * Checks a caller's request against the helper configuration and the machine's disks before
 * anything runs. A program must be bound to the operation, and an access test must equal a
 * configured command line. A disk must be /dev/ plus a plain name, must be a block device, and
 * must not be one the running system stands on. Device lookup and the system device set are
 * injected functions, and the constructor supplies a default for the latter. Every refusal is an
 * Error whose caller text goes through callerText.
 */
#include "helper/RequestGuards.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>

#include "helper/Logger.hpp"
#include "helper/SystemDisks.hpp"

namespace helper {

using platform::Error;
using platform::Result;

RequestGuards::RequestGuards(HelperConfiguration configuration, BlockDeviceNumber blockDeviceNumber,
                             SystemDevices systemDevices)
    : configuration_(std::move(configuration)),
      blockDeviceNumber_(std::move(blockDeviceNumber)),
      systemDevices_(std::move(systemDevices)) {
  // The default captures mountRoot by value and is called on every checkDisk, so it sees the
  // mounts as they are then.
  if (!systemDevices_)
    systemDevices_ = [mountRoot = configuration_.mountRoot] {
      return systemDevicesOfThisMachine(mountRoot);
    };
}

std::optional<dev_t> RequestGuards::blockDeviceNumberOnDisk(const std::string& path) {
  struct stat st {};
  // st_rdev is the device the node stands for; a missing path or a non-block node (a character
  // device, say) gives nullopt.
  if (stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  return st.st_rdev;
}

std::set<dev_t> RequestGuards::systemDevicesOfThisMachine(const std::string& mountRoot) {
  SystemDisks::Sources sources;
  // An empty mountRoot adds no served folder.
  if (!mountRoot.empty()) sources.servedFolders.push_back(mountRoot);
  return SystemDisks(sources).devices();
}

Result<void> RequestGuards::checkProgram(std::string_view operation,
                                         const std::string& path) const {
  const auto& bound = configuration_.programsFor(operation);
  if (std::find(bound.begin(), bound.end(), path) == bound.end())
    return Error("refused program \"" + callerText(path) + "\": not bound to " +
                 std::string(operation) + " in the helper's configuration");
  return {};
}

Result<void> RequestGuards::checkFullDiskAccessTest(
    const std::string& program, const std::vector<std::string>& arguments) const {
  // Program and the whole argument vector must match, so an extra or reordered argument is
  // refused.
  const CommandLine asked{program, arguments};
  const auto& allowed = configuration_.fullDiskAccessTests;
  if (std::find(allowed.begin(), allowed.end(), asked) == allowed.end())
    return Error("refused access test \"" + callerText(program) +
                 "\": not a command line named in the helper's configuration");
  return {};
}

Result<void> RequestGuards::checkDisk(const std::string& identifier) const {
  const std::string prefix = "/dev/";
  // "/dev/" alone is refused, which leaves name non-empty for name.front() below.
  if (identifier.compare(0, prefix.size(), prefix) != 0 || identifier.size() == prefix.size())
    return Error("refused disk \"" + callerText(identifier) + "\": not /dev/ and a device name");
  const std::string name = identifier.substr(prefix.size());
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == ':';
  });
  // '/' is not in the set, so no subdirectory is reachable; a leading '.' or '-' refuses names
  // such as ".." or "-x".
  if (!plain || name.front() == '.' || name.front() == '-')
    return Error("refused disk \"" + callerText(identifier) + "\": not /dev/ and a device name");
  const auto number = blockDeviceNumber_(identifier);
  if (!number) return Error("refused disk \"" + callerText(identifier) + "\": not a block device");
  // Comparing device numbers instead of names also catches another path to the same device; the
  // refusal shows it as major:minor.
  if (systemDevices_().count(*number) != 0)
    return Error("refused disk \"" + callerText(identifier) + "\" (" +
                 std::to_string(major(*number)) + ":" + std::to_string(minor(*number)) +
                 "): the running system stands on it");
  return {};
}

bool RequestGuards::isInstalledDriverPath(const std::string& path) const {
  const auto& allowed = configuration_.installedDriverPaths;
  // The match is an exact string match, with no path normalization.
  return std::find(allowed.begin(), allowed.end(), path) != allowed.end();
}

}  // namespace helper
