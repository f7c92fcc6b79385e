// The registry of disks on sysfs: "IOService:/sys/..." entries, block-device
// properties, "Open" from the mount table and "image-path" of loop devices.
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/core/MountInfo.hpp"
#include "platform/iokit/Registry.hpp"

namespace platform::iokit {

namespace fs = std::filesystem;

namespace {

// Every resolved path starts with this plane prefix followed by "/sys", whatever the real root is.
constexpr std::string_view kPlane = "IOService:";
constexpr std::string_view kSys = "/sys";

std::optional<std::string> readFirstLine(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  return line;
}

// Parses the leading integer of the first line; an unreadable file, an empty line or text without
// a leading number gives nothing.
std::optional<std::int64_t> readNumber(const fs::path& path) {
  auto line = readFirstLine(path);
  if (!line) return std::nullopt;
  try {
    std::size_t used = 0;
    long long value = std::stoll(*line, &used);
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct MountTable {
  std::set<std::string> devices;  // "major:minor"
  std::set<std::string> sources;  // "/dev/sdb1"
};

// Both keys are kept because mountinfo sources name some devices only by path while others only
// match by number.
MountTable readMountTable(const std::string& mountInfo) {
  MountTable table;
  for (auto& entry : readMountInfo(mountInfo)) {
    table.devices.insert(std::to_string(entry.major) + ":" + std::to_string(entry.minor));
    table.sources.insert(std::move(entry.source));
  }
  return table;
}

class SysfsRegistrySource final : public RegistrySource {
 public:
  SysfsRegistrySource(std::string sysfsRoot, std::string mountInfo)
      : root_(std::move(sysfsRoot)), mountInfo_(std::move(mountInfo)) {
    // Resolving the root once lets directoryOf compare canonical paths against it; when that
    // fails, the root is used as given.
    std::error_code ec;
    auto canonical = fs::canonical(root_, ec);
    canonicalRoot_ = ec ? root_ : canonical.string();
  }

  std::optional<std::string> resolve(std::string_view path) const override {
    auto dir = directoryOf(path);
    if (!dir) return std::nullopt;
    // Rewrites the canonical directory relative to the root, e.g. root "/tmp/t" and
    // "IOService:/sys/block/sda" resolving to "/tmp/t/devices/x/sda" give
    // "IOService:/sys/devices/x/sda".
    std::string relative = dir->string().substr(canonicalRoot_.size());
    return std::string(kPlane) + std::string(kSys) + relative;
  }

  Result<plist::Dictionary> properties(const std::string& entryPath) const override {
    auto dir = directoryOf(entryPath);
    // The path is resolved again on each call, so a device removed since resolve reports
    // kIOReturnNotFound.
    if (!dir) return Error("The registry entry " + entryPath + " is gone.", kIOReturnNotFound);
    plist::Dictionary properties;
    properties["IORegistryEntryName"] = dir->filename().string();
    std::error_code ec;
    // Only block devices have a "dev" file here; other directories get just their name and the
    // loop properties.
    if (fs::exists(*dir / "dev", ec)) addBlockProperties(*dir, properties);
    // Only loop devices have loop/backing_file; an empty one means no image is attached, so
    // "image-path" is left out.
    if (auto backing = readFirstLine(*dir / "loop" / "backing_file")) {
      if (!backing->empty()) {
        properties["image-path"] = plist::Data(backing->begin(), backing->end());
      }
      if (auto autoclear = readNumber(*dir / "loop" / "autoclear")) {
        properties["autoclear"] = *autoclear != 0;
      }
    }
    return properties;
  }

 private:
  // The sysfs directory an "IOService:/sys/..." path names, when it exists
  // inside the root.
  std::optional<fs::path> directoryOf(std::string_view path) const {
    if (path.substr(0, kPlane.size()) != kPlane) return std::nullopt;
    path.remove_prefix(kPlane.size());
    if (path.substr(0, kSys.size()) != kSys) return std::nullopt;
    path.remove_prefix(kSys.size());
    // Rejects paths like "IOService:/sysfoo" that share the "/sys" prefix without naming a
    // directory below it.
    if (!path.empty() && path.front() != '/') return std::nullopt;
    std::error_code ec;
    // Canonicalising follows symlinks and "..", so the containment test below sees the real
    // target.
    auto canonical = fs::canonical(fs::path(root_ + std::string(path)), ec);
    if (ec || !fs::is_directory(canonical, ec)) return std::nullopt;
    const std::string text = canonical.string();
    // The trailing "/" keeps "/sys2/x" from passing as inside "/sys"; the root itself is allowed.
    if (text != canonicalRoot_ && text.rfind(canonicalRoot_ + "/", 0) != 0) return std::nullopt;
    return canonical;
  }

  void addBlockProperties(const fs::path& dir, plist::Dictionary& properties) const {
    const std::string name = dir.filename().string();
    std::error_code ec;
    // A "partition" file marks a partition, whose sysfs parent is its whole disk.
    const bool partition = fs::exists(dir / "partition", ec);
    const fs::path whole = partition ? dir.parent_path() : dir;
    properties["BSD Name"] = name;
    if (auto dev = readFirstLine(dir / "dev")) {
      auto colon = dev->find(':');
      if (colon != std::string::npos) {
        try {
          properties["BSD Major"] = std::stoll(dev->substr(0, colon));
          properties["BSD Minor"] = std::stoll(dev->substr(colon + 1));
        } catch (const std::exception&) {
        }
      }
    }
    if (auto sectors = readNumber(dir / "size")) {
      // sysfs "size" counts 512-byte sectors regardless of the block size, e.g. 2048 sectors give
      // 1048576 bytes.
      properties["Size"] = static_cast<unsigned long long>(*sectors) * 512ULL;
    }
    // Logical block size and removability exist only on the whole disk, so a partition reads them
    // from its parent.
    if (auto blockSize = readNumber(whole / "queue" / "logical_block_size")) {
      properties["Preferred Block Size"] = *blockSize;
    }
    properties["Whole"] = !partition;
    if (partition) {
      if (auto number = readNumber(dir / "partition")) properties["Partition ID"] = *number;
    }
    if (auto removable = readNumber(whole / "removable")) properties["Removable"] = *removable != 0;
    // "ro" is 1 for read-only, so Writable is its negation.
    if (auto readOnly = readNumber(dir / "ro")) properties["Writable"] = *readOnly == 0;

    // The device and its partitions (a whole disk is open while any of them is mounted).
    std::vector<std::pair<std::string, std::string>> members;  // (name, "major:minor")
    // An unreadable "dev" leaves an empty number, which is then matched by name only.
    members.emplace_back(name, readFirstLine(dir / "dev").value_or(""));
    bool hasPartitions = false;
    if (!partition) {
      for (const auto& child : fs::directory_iterator(dir, ec)) {
        if (!fs::exists(child.path() / "partition", ec)) continue;
        hasPartitions = true;
        members.emplace_back(child.path().filename().string(),
                             readFirstLine(child.path() / "dev").value_or(""));
      }
    }
    // A whole disk without partitions counts as a leaf.
    properties["Leaf"] = partition || !hasPartitions;
    // Read on every call, so "Open" reflects the mount table at the time of the query.
    const MountTable table = readMountTable(mountInfo_);
    bool open = false;
    for (const auto& [member, dev] : members) {
      // A member is mounted when its device number or its "/dev/<name>" path appears in the table.
      if ((!dev.empty() && table.devices.count(dev) != 0) ||
          table.sources.count("/dev/" + member) != 0) {
        open = true;
        break;
      }
    }
    properties["Open"] = open;
  }

  std::string root_;
  std::string canonicalRoot_;
  std::string mountInfo_;
};

}  // namespace

std::shared_ptr<const RegistrySource> makeSysfsRegistrySource(std::string sysfsRoot,
                                                              std::string mountInfo) {
  return std::make_shared<SysfsRegistrySource>(std::move(sysfsRoot), std::move(mountInfo));
}

}  // namespace platform::iokit
