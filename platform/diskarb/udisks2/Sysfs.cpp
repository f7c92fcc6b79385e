// Reading a block device's place in sysfs.
#include <filesystem>
#include <fstream>

#include "platform/diskarb/udisks2/Sysfs.hpp"

namespace platform::diskarb::udisks2 {

namespace fs = std::filesystem;

namespace {

// Follows every symlink; "" on any failure, e.g. a device that does not exist.
std::string resolved(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  return ec ? std::string() : canonical.string();
}

// "" when the file cannot be opened or is empty; getline drops the newline.
std::string firstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

SysfsFacts readSysfsFacts(const std::string& name, const std::string& sysfsRoot) {
  SysfsFacts facts;
  // Refuses names that could step outside class/block, such as ".." or "a/b", leaving `found`
  // false.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return facts;
  }
  // class/block/<name> is a symlink into the devices tree; the resolved directory's parent is the
  // whole disk for a partition.
  facts.sysfsPath = resolved(fs::path(sysfsRoot) / "class" / "block" / name);
  if (facts.sysfsPath.empty()) return facts;
  facts.found = true;
  std::error_code ec;
  fs::path self(facts.sysfsPath);
  fs::path whole = self;
  // Only partition directories hold a "partition" file; e.g. ".../block/sda/sda1" gives whole
  // ".../block/sda" and wholeName "sda".
  if (fs::exists(self / "partition", ec)) {
    whole = self.parent_path();
    facts.wholeName = whole.filename().string();
  }
  facts.wholeSysfsPath = whole.string();
  facts.isLoop = fs::exists(whole / "loop", ec);
  if (fs::exists(whole / "device", ec)) {
    facts.deviceSysfsPath = resolved(whole / "device");
    if (auto subsystem = resolved(whole / "device" / "subsystem"); !subsystem.empty()) {
      facts.deviceSubsystem = fs::path(subsystem).filename().string();
    }
  }
  try {
    // stoul throws on an empty or non-numeric line, and zero is ignored; both keep 512.
    auto size = std::stoul(firstLine(whole / "queue" / "logical_block_size"));
    if (size > 0) facts.logicalBlockSize = static_cast<std::uint32_t>(size);
  } catch (const std::exception&) {
    // Keep the default of 512 bytes.
  }
  return facts;
}

std::string readLoopBackingFile(const std::string& wholeSysfsPath) {
  if (wholeSysfsPath.empty()) return {};
  std::string text = firstLine(fs::path(wholeSysfsPath) / "loop" / "backing_file");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

}  // namespace platform::diskarb::udisks2
