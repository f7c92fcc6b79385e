#include "tools/diskutil/Device.hpp"

#include <blkid.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tools::diskutil {

namespace fs = std::filesystem;

namespace {

// Mount-table fields escape space, tab, newline and backslash as \ooo.
std::string unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string octal = field.substr(i + 1, 3);
      if (octal.find_first_not_of("01234567") == std::string::npos && octal.size() == 3) {
        out += static_cast<char>(std::stoi(octal, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

bool isBlockDevice(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

std::optional<std::string> kernelName(const std::string& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved.filename().string();
}

bool isPartition(const std::string& name) {
  std::error_code ec;
  return fs::exists("/sys/class/block/" + name + "/partition", ec);
}

std::vector<std::string> partitionsOf(const std::string& name) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/class/block/" + name, ec)) {
    const std::string child = entry.path().filename().string();
    if (child.rfind(name, 0) == 0 && fs::exists(entry.path() / "partition", ec))
      out.push_back("/dev/" + child);
  }
  return out;
}

std::vector<std::string> mountPointsOf(const std::string& path, const std::string& mountInfo) {
  std::vector<std::string> out;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return out;
  const std::string majorMinor =
      std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  std::error_code ec;
  const std::string canonical = fs::canonical(path, ec).string();
  std::ifstream in(mountInfo);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, mountPoint;
    if (!(fields >> id >> parent >> numbers >> root >> mountPoint)) continue;
    std::string field, source;
    while (fields >> field && field != "-") {
    }
    std::string type;
    fields >> type >> source;
    source = unescape(source);
    if (numbers == majorMinor || source == path || (!canonical.empty() && source == canonical))
      out.push_back(unescape(mountPoint));
  }
  return out;
}

std::optional<std::string> fileSystemType(const std::string& path) {
  blkid_probe probe = blkid_new_probe_from_filename(path.c_str());
  if (probe == nullptr) return std::nullopt;
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE);
  std::optional<std::string> type;
  if (blkid_do_safeprobe(probe) == 0) {
    const char* value = nullptr;
    if (blkid_probe_lookup_value(probe, "TYPE", &value, nullptr) == 0 && value != nullptr)
      type = value;
  }
  blkid_free_probe(probe);
  return type;
}

std::optional<std::string> volumeLabel(const std::string& path) {
  blkid_probe probe = blkid_new_probe_from_filename(path.c_str());
  if (probe == nullptr) return std::nullopt;
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL);
  std::optional<std::string> label;
  if (blkid_do_safeprobe(probe) == 0) {
    const char* value = nullptr;
    label = blkid_probe_lookup_value(probe, "LABEL", &value, nullptr) == 0 && value != nullptr
                ? std::string(value)
                : std::string();
  }
  blkid_free_probe(probe);
  return label;
}

}  // namespace tools::diskutil
