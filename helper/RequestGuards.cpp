#include "helper/RequestGuards.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace helper {

using platform::Error;
using platform::Result;

RequestGuards::RequestGuards(HelperConfiguration configuration, BlockDeviceTest isBlockDevice)
    : configuration_(std::move(configuration)), isBlockDevice_(std::move(isBlockDevice)) {}

bool RequestGuards::isBlockDeviceOnDisk(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

Result<void> RequestGuards::checkProgram(const std::string& path) const {
  const auto& allowed = configuration_.allowedPrograms;
  if (std::find(allowed.begin(), allowed.end(), path) == allowed.end())
    return Error("refused program \"" + path + "\": not named in the helper's configuration");
  return {};
}

Result<void> RequestGuards::checkDisk(const std::string& identifier) const {
  const std::string prefix = "/dev/";
  if (identifier.compare(0, prefix.size(), prefix) != 0 || identifier.size() == prefix.size())
    return Error("refused disk \"" + identifier + "\": not /dev/ and a device name");
  const std::string name = identifier.substr(prefix.size());
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == ':';
  });
  if (!plain || name.front() == '.' || name.front() == '-')
    return Error("refused disk \"" + identifier + "\": not /dev/ and a device name");
  if (!isBlockDevice_(identifier))
    return Error("refused disk \"" + identifier + "\": not a block device");
  return {};
}

}  // namespace helper
