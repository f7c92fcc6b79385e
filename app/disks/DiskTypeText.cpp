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
  auto kind = disk.volumeKind();
  if (kind && kind->empty()) kind.reset();
  if (disk.isSystem()) return kind ? upper(*kind) : std::string("N/A");
  auto name = disk.fileSystemName();
  if (name && !name->empty()) return upper(*name);
  return kind ? upper(*kind) : std::string("N/A");
}

}  // namespace app::disks
