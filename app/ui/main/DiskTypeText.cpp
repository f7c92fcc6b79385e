/*
 * Derives a disk's type label and a volume's used fraction for display; the type rules are tried
 * in order, NTFS first.
 */
#include "app/ui/main/DiskTypeText.hpp"

#include <algorithm>
#include <cctype>

#include "app/disks/Disk.hpp"

namespace ui {

namespace {

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

std::string diskTypeText(const app::disks::Disk& disk) {
  if (disk.isNTFS()) return "NTFS";
  // The system disk shows its volume kind even when a file-system name is known.
  if (disk.isSystem()) return upper(disk.volumeKind().value_or("N/A"));
  if (auto name = disk.fileSystemName()) return upper(*name);
  return upper(disk.volumeKind().value_or("N/A"));
}

double usedFraction(std::int64_t freeBytes, std::uint64_t totalBytes) {
  if (freeBytes < 0 || totalBytes == 0) return 0;
  // For example, 25 free of 100 gives 0.75; free space above the total would go negative, and the
  // clamp makes it 0.
  const double used = 1.0 - static_cast<double>(freeBytes) / static_cast<double>(totalBytes);
  return std::clamp(used, 0.0, 1.0);
}

}  // namespace ui
