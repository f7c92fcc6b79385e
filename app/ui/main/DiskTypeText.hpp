// The type text of a disk, as the main screen's pane, the list cell and the
// device details show it, and the used fraction of a volume for the usage
// bars.
#pragma once

#include <cstdint>
#include <string>

namespace app::disks {
class Disk;
}

namespace ui {

// "NTFS" for an NTFS volume; for the system disk its volume kind upper-cased,
// or "N/A"; otherwise the file-system name, else the volume kind, else "N/A",
// upper-cased.
std::string diskTypeText(const app::disks::Disk& disk);

// 1 − free ÷ total, clamped to 0…1; 0 when the total is 0 or the free space
// is unknown (negative).
double usedFraction(std::int64_t freeBytes, std::uint64_t totalBytes);

}  // namespace ui
