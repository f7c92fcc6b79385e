#include "app/disks/DiskTypeText.hpp"

#include <algorithm>
#include <cctype>

namespace app::disks {

namespace {

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

std::string typeText(const Disk& disk) {
  if (disk.isNTFS()) return "NTFS";
  // An empty text counts as none, so the screens never show a blank type.
  const std::string kind = disk.volumeKind().value_or("");
  if (disk.isSystem()) return kind.empty() ? std::string("N/A") : upper(kind);
  const std::string name = disk.fileSystemName().value_or("");
  if (!name.empty()) return upper(name);
  return kind.empty() ? std::string("N/A") : upper(kind);
}

}  // namespace app::disks
