/*
 * Converts window list entries from top-left coordinates to bottom-left ones measured against the
 * main display's height, and converts back to integer screen rectangles.
 */
#include "app/ui/fulldiskaccess/WindowInfo.hpp"

#include <cmath>

WindowInfo::WindowInfo(const appkit::WindowListEntry& entry, QRect displayBounds)
    : windowName(entry.windowName.value_or("")),
      ownerName(entry.ownerName.value_or("")),
      layer(entry.layer),
      frame(entry.bounds.x(), displayBounds.height() - entry.bounds.height() - entry.bounds.y(),
            entry.bounds.width(), entry.bounds.height()),
      ownerPid(entry.ownerPid),
      mainDisplayBounds(displayBounds) {}

QRect WindowInfo::screenRect(const QRectF& frame, const QRect& mainDisplayBounds) {
  // This is the inverse: 1080 - 380 - 600 = 100. Each coordinate is rounded to the nearest
  // integer.
  const double top = mainDisplayBounds.height() - frame.y() - frame.height();
  return QRect(static_cast<int>(std::lround(frame.x())), static_cast<int>(std::lround(top)),
               static_cast<int>(std::lround(frame.width())),
               static_cast<int>(std::lround(frame.height())));
}
