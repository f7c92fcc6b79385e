// The used fraction of a volume for the usage bars of the pane and the cell.
// (The type text of a disk is the disk layer's: app/disks/DiskTypeText.hpp.)
#pragma once

#include <cstdint>

namespace ui {

// 1 − free ÷ total, clamped to 0…1; 0 when the total is 0 or the free space
// is unknown (negative).
double usedFraction(std::int64_t freeBytes, std::uint64_t totalBytes);

}  // namespace ui
