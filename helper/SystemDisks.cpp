/*
 * Builds the set in three passes over one shared `out`. devices() seeds it from the mounts outside
 * the served folders and from the swap areas, and follows each seed through sysfs to its whole
 * disk and the devices beneath it. addBtrfsMembers then adds the btrfs members. addBootPartitions
 * comes last and scans the whole disks already held. Each pass reads what the earlier ones put in
 * `out`. A sysfs or udev file that cannot be read only stops the search at that device.
 */
#include "helper/SystemDisks.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/core/MountInfo.hpp"

namespace helper {

namespace fs = std::filesystem;

namespace {

// Parses sysfs's "major:minor" text, so "8:1" gives makedev(8, 1); a missing colon or number gives
// none.
std::optional<dev_t> parseDeviceNumber(const std::string& text) {
  unsigned int maj = 0, min = 0;
  char colon = 0;
  std::istringstream in(text);
  if (!(in >> maj >> colon >> min) || colon != ':') return std::nullopt;
  return makedev(maj, min);
}

std::optional<dev_t> readDevFile(const fs::path& folder) {
  std::ifstream in(folder / "dev");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  return parseDeviceNumber(text);
}

// This name serves both as the link name under dev/block and inside udev's "b<major>:<minor>"
// record names.
std::string deviceName(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// The partition type GUIDs (GPT) and type codes (MBR) of the EFI system
// partition and of the extended boot loader partition.
bool isBootPartitionType(std::string type) {
  // Lowercased first, so an upper-case GUID or code still matches.
  for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type == "c12a7328-f81f-11d2-ba4b-00a0c93ec93b" ||
         type == "bc13c2ff-59e6-4262-a352-b275fd6f7172" || type == "0xef" || type == "0xea";
}

}  // namespace

// A device node answers the device it is (st_rdev), and any other path answers the device its file
// system lies on (st_dev).
std::optional<dev_t> SystemDisks::deviceOfPath(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
}

void SystemDisks::addWithDisks(dev_t device, std::set<dev_t>& out) const {
  // The insert result ends the recursion: a device already held, through another mount or a shared
  // slave, is not walked twice.
  if (!out.insert(device).second) return;
  std::error_code ec;
  const fs::path link = fs::path(sources_.sysfs) / "dev/block" / deviceName(device);
  // The dev/block link resolves to the device's real sysfs folder, so 8:1 becomes .../sda/sda1,
  // whose parent folder holds 8:0.
  const fs::path folder = fs::canonical(link, ec);
  if (ec) return;
  // A partition's folder lies inside its whole disk's folder.
  if (fs::exists(folder / "partition", ec))
    if (auto whole = readDevFile(folder.parent_path())) addWithDisks(*whole, out);
  // A mapped or assembled device stands on its slaves.
  for (fs::directory_iterator it(folder / "slaves", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code inner;
    const fs::path slave = fs::canonical(it->path(), inner);
    if (inner) continue;
    if (auto number = readDevFile(slave)) addWithDisks(*number, out);
  }
}

bool SystemDisks::isServed(const std::string& mountPoint) const {
  for (const auto& folder : sources_.servedFolders) {
    // A served folder counts only when it is absolute, not "/" and has no trailing slash. A mount
    // point must lie strictly below it: "/media/usb" is served, but "/media" and "/mediax" are
    // not, and any "/.." refuses.
    if (folder.size() < 2 || folder.front() != '/' || folder.back() == '/') continue;
    if (mountPoint.size() > folder.size() + 1 &&
        mountPoint.compare(0, folder.size(), folder) == 0 && mountPoint[folder.size()] == '/' &&
        mountPoint.find("/..") == std::string::npos)
      return true;
  }
  return false;
}

void SystemDisks::addBtrfsMembers(std::set<dev_t>& out) const {
  std::error_code ec;
  for (fs::directory_iterator fsIt(fs::path(sources_.sysfs) / "fs/btrfs", ec), end;
       !ec && fsIt != end; fsIt.increment(ec)) {
    std::vector<dev_t> members;
    std::error_code inner;
    for (fs::directory_iterator it(fsIt->path() / "devices", inner); !inner && it != end;
         it.increment(inner)) {
      std::error_code linkError;
      const fs::path folder = fs::canonical(it->path(), linkError);
      if (linkError) continue;
      if (auto number = readDevFile(folder)) members.push_back(*number);
    }
    bool held = false;
    // The members are gathered first, so the whole file system is added once any one of its
    // members is already held.
    for (dev_t member : members) held = held || out.count(member) != 0;
    if (held)
      for (dev_t member : members) addWithDisks(member, out);
  }
}

void SystemDisks::addBootPartitions(std::set<dev_t>& out) const {
  // Found partitions are added only after the loop, so it walks just the devices held when it
  // began.
  std::vector<dev_t> found;
  for (dev_t device : out) {
    std::error_code ec;
    const fs::path folder =
        fs::canonical(fs::path(sources_.sysfs) / "dev/block" / deviceName(device), ec);
    if (ec || fs::exists(folder / "partition", ec)) continue;  // whole disks only
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code inner;
      if (!fs::exists(it->path() / "partition", inner)) continue;
      const auto number = readDevFile(it->path());
      if (!number) continue;
      std::ifstream record(fs::path(sources_.udevData) / ("b" + deviceName(*number)));
      std::string line;
      while (std::getline(record, line))
        if (line.rfind("E:ID_PART_ENTRY_TYPE=", 0) == 0 &&
            isBootPartitionType(line.substr(std::string("E:ID_PART_ENTRY_TYPE=").size())))
          found.push_back(*number);
    }
  }
  out.insert(found.begin(), found.end());
}

std::set<dev_t> SystemDisks::devices() const {
  std::vector<dev_t> seeds;
  for (const auto& entry : platform::readMountInfo(sources_.mountInfo)) {
    if (isServed(entry.mountPoint)) continue;
    // A mount names its device by number; the source beside it is only a
    // name, and a FUSE file system (which any user can make) chooses its own.
    if (entry.major != 0) {
      seeds.push_back(makedev(entry.major, entry.minor));
      continue;
    }
    // btrfs reports an anonymous number: its source is the device the kernel
    // opened for it, and only root mounts a btrfs.
    if (entry.fileSystemType == "btrfs" && !entry.source.empty() && entry.source.front() == '/')
      if (auto held = sources_.deviceOf(entry.source); held && major(*held) != 0)
        seeds.push_back(*held);
  }
  {
    std::ifstream in(sources_.swaps);
    std::string line;
    // Each line after the heading starts with the swap area's path.
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string name;
      if (!(fields >> name)) continue;
      if (auto held = sources_.deviceOf(platform::unescapeMountField(name));
          held && major(*held) != 0)
        seeds.push_back(*held);
    }
  }
  // The seeds are expanded first so that the btrfs and boot-partition passes see every disk the
  // mounts and swap areas stand on.
  std::set<dev_t> out;
  for (dev_t seed : seeds) addWithDisks(seed, out);
  addBtrfsMembers(out);
  addBootPartitions(out);
  return out;
}

}  // namespace helper
