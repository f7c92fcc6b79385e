/*
 * Finds the block device under "/" and checks, in order, that sysfs has a node for it, that udev
 * keeps an initialised record of it and that it can be opened. The first step that fails sets
 * whyUnknown and returns, so knownToUdev is true only when every step passes.
 */
#include "tests/support/RootDevice.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace quellon::testsupport {

namespace fs = std::filesystem;

RootDevice rootDevice() {
  RootDevice root;
  struct stat info {};
  if (::stat("/", &info) != 0) {
    root.whyUnknown = std::string("stat(\"/\") failed: ") + std::strerror(errno);
    return root;
  }
  // For example st_dev 8:2 gives "8:2", the node /sys/dev/block/8:2 and the udev record
  // /run/udev/data/b8:2.
  const std::string number =
      std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
  root.sysfsNode = "/sys/dev/block/" + number;
  std::error_code ec;
  root.isBlockDevice = fs::exists(root.sysfsNode, ec);
  if (!root.isBlockDevice) {
    root.whyUnknown = "\"/\" is on no block device (" + number + ")";
    return root;
  }
  const std::string record = "/run/udev/data/b" + number;
  std::ifstream in(record);
  bool initialised = false;
  for (std::string line; in && std::getline(in, line);) {
    if (line.rfind("I:", 0) == 0) initialised = true;
  }
  // A missing file never enters the read loop, so this check after the loop tells a missing record
  // apart from one that is not initialised.
  if (!in.is_open()) {
    root.whyUnknown = "udev keeps no record of it (" + record + " is missing)";
    return root;
  }
  if (!initialised) {
    root.whyUnknown = "udev's record " + record + " is not initialised";
    return root;
  }
  const std::string device = "/dev/" + fs::canonical(root.sysfsNode, ec).filename().string();
  const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    root.whyUnknown = device + " cannot be opened: " + std::strerror(errno);
    return root;
  }
  ::close(fd);
  root.knownToUdev = true;
  return root;
}

}  // namespace quellon::testsupport
