#include "helper/SystemDisks.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/core/MountInfo.hpp"

namespace helper {

namespace fs = std::filesystem;

namespace {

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

// "/", /usr, and /boot with what is mounted below it (the EFI system
// partition at /boot/efi, say).
bool isSystemMountPoint(const std::string& mountPoint) {
  return mountPoint == "/" || mountPoint == "/usr" || mountPoint == "/boot" ||
         mountPoint.rfind("/boot/", 0) == 0;
}

}  // namespace

std::optional<dev_t> SystemDisks::deviceOfPath(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
}

void SystemDisks::addWithDisks(dev_t device, std::set<dev_t>& out) const {
  if (!out.insert(device).second) return;
  std::error_code ec;
  const fs::path link = fs::path(sources_.sysfs) / "dev/block" /
                        (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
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

std::set<dev_t> SystemDisks::devices() const {
  std::vector<dev_t> seeds;
  for (const auto& entry : platform::readMountInfo(sources_.mountInfo)) {
    if (!isSystemMountPoint(entry.mountPoint)) continue;
    if (entry.major != 0) seeds.push_back(makedev(entry.major, entry.minor));
    // File systems such as btrfs report an anonymous number: take the source.
    if (!entry.source.empty() && entry.source.front() == '/')
      if (auto held = sources_.deviceOf(entry.source); held && major(*held) != 0)
        seeds.push_back(*held);
  }
  {
    std::ifstream in(sources_.swaps);
    std::string line;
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
  std::set<dev_t> out;
  for (dev_t seed : seeds) addWithDisks(seed, out);
  return out;
}

}  // namespace helper
