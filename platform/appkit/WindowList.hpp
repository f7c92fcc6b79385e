// The stand-in for the on-screen window list (CGWindowListCopyWindowInfo and
// the running applications' activity): a source that lists the desktop's
// windows front to back and says whether a process's application is active.
//
// The desktop's source is X11 through xcb and the EWMH hints of the window
// manager (X11WindowList.cpp) when Qt runs on xcb outside a Wayland session.
// Wayland lets no client see other clients' windows, so there (and on Qt's
// offscreen platform) there is no source and nothing is ever found. Tests
// install a scripted source (testing/ScriptedWindowList.hpp).
#pragma once

#include <QRect>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace appkit {

// One window on screen.
struct WindowListEntry {
  std::uint32_t windowID = 0;
  std::optional<std::string> windowName;  // its title; none when it has none
  std::optional<std::string> ownerName;   // its application's name (X11: the WM_CLASS class)
  std::int32_t layer = 0;
  QRect bounds;               // top-left origin, the desktop's logical coordinates
  std::int32_t ownerPid = 0;  // 0: not known
  friend bool operator==(const WindowListEntry&, const WindowListEntry&) = default;
};

class WindowListSource {
 public:
  virtual ~WindowListSource() = default;
  // The windows on screen, front to back, without desktop elements.
  virtual std::vector<WindowListEntry> onScreenWindows() = 0;
  // Whether the application of process `pid` is the active one; none when no
  // running application has that process.
  virtual std::optional<bool> isApplicationActive(std::int32_t pid) = 0;
  // The main display's bounds (top-left origin).
  virtual QRect mainDisplayBounds() = 0;
};

// The source in use: the installed one, else the desktop's (made on first
// use); nullptr when the desktop has none.
std::shared_ptr<WindowListSource> windowListSource();
// Installs a source (tests); nullptr puts the desktop's back.
void setWindowListSource(std::shared_ptr<WindowListSource> source);

// The X11 source on the display named by DISPLAY; nullptr when that display
// cannot be opened.
std::shared_ptr<WindowListSource> makeX11WindowListSource();

}  // namespace appkit
