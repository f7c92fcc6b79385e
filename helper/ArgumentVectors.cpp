/*
 * Builds the argument vectors the helper passes to the programs it runs. Each function puts its
 * parameters in a fixed order behind fixed words and flags, and passes them on as given, empty
 * strings included.
 */
#include "helper/ArgumentVectors.hpp"

namespace helper::arguments {

std::optional<std::string> fileSystemName(std::int32_t code) {
  // Only code 0 has a name; every other code, negative ones included, yields none.
  if (code == 0) return std::string("ExFAT");
  return std::nullopt;
}

std::vector<std::string> check(const std::string& disk) { return {disk}; }

std::vector<std::string> formatNtfs(const std::string& newName, const std::string& disk) {
  return {"-v", newName, disk};
}

std::vector<std::string> erase(bool hasLeaf, const std::string& fileSystem,
                               const std::string& newName, const std::string& disk) {
  // hasLeaf picks the verb: true gives {"eraseVolume", fileSystem, newName, disk}, and false puts
  // "eraseDisk" first.
  return {hasLeaf ? "eraseVolume" : "eraseDisk", fileSystem, newName, disk};
}

std::vector<std::string> uninstall(const std::string& kextPath, const std::string& bundlePath) {
  return {"-rf", kextPath, bundlePath};
}

std::vector<std::string> mountNtfs(const std::string& options, const std::string& disk,
                                   const std::string& mountPoint) {
  return {"-o", options, disk, mountPoint};
}

std::vector<std::string> diskutilUnmount(const std::string& disk) { return {"unmount", disk}; }

std::vector<std::string> diskutilMount(const std::string& disk) { return {"mount", disk}; }

std::vector<std::string> diskutilRename(const std::string& disk, const std::string& newName) {
  return {"rename", disk, newName};
}

}  // namespace helper::arguments
