/*
 * Turns a volume's free and total byte counts into the used share, from 0 to 1, for the usage
 * bars.
 */
#include "app/ui/main/UsedFraction.hpp"

#include <algorithm>

namespace ui {

double usedFraction(std::int64_t freeBytes, std::uint64_t totalBytes) {
  if (freeBytes < 0 || totalBytes == 0) return 0;
  const double used = 1.0 - static_cast<double>(freeBytes) / static_cast<double>(totalBytes);
  return std::clamp(used, 0.0, 1.0);
}

}  // namespace ui
