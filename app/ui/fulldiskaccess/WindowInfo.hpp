// One window of the on-screen window list as the watcher sees it: its title,
// its application's name and process, and its frame with the origin at the
// bottom left, measured against the main display.
#pragma once

#include <QRect>
#include <QRectF>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/appkit/WindowList.hpp"

struct WindowInfo {
  std::optional<int> order;
  std::optional<std::uint32_t> windowID;
  std::string windowName;  // "" when the window has no title
  std::string ownerName;   // "" when its application has no name
  std::int32_t layer = 0;
  // x = X, y = main display height - Height - Y, width, height.
  QRectF frame;
  std::int32_t ownerPid = 0;
  QRect mainDisplayBounds;  // top-left origin, as the list gave it

  WindowInfo() = default;
  WindowInfo(const appkit::WindowListEntry& entry, QRect mainDisplayBounds);

  // `frame` (bottom-left origin) back in the desktop's top-left coordinates.
  static QRect screenRect(const QRectF& frame, const QRect& mainDisplayBounds);
};
