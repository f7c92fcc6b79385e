/*
 * Keeps the process-wide window-list source. An installed source wins; otherwise the desktop's X11
 * source is built on the first call and cached, even when it comes back null. One mutex guards all
 * three fields, so lookups and installs may come from any thread.
 */
#include "platform/appkit/WindowList.hpp"

#include <QGuiApplication>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace appkit {

namespace {

struct Sources {
  std::mutex mutex;
  std::shared_ptr<WindowListSource> installed;
  std::shared_ptr<WindowListSource> desktop;
  bool desktopTried = false;
};

Sources& sources() {
  static Sources all;
  return all;
}

bool isWaylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  // Either XDG_SESSION_TYPE equal to wayland or a non-empty WAYLAND_DISPLAY counts as a Wayland
  // session.
  return (type && std::string_view(type) == "wayland") || (display && *display);
}

}  // namespace

std::shared_ptr<WindowListSource> windowListSource() {
  auto& all = sources();
  std::lock_guard lock(all.mutex);
  if (all.installed) return all.installed;
  if (!all.desktopTried) {
    // This is set before the attempt, so a skipped or failed X11 source is never tried again;
    // later calls return the cached null.
    all.desktopTried = true;
    // Under Wayland an X11 client sees only the other X11 clients, never the
    // desktop's own windows: no source there.
    if (QGuiApplication::platformName() == "xcb" && !isWaylandSession()) {
      all.desktop = makeX11WindowListSource();
    }
  }
  return all.desktop;
}

void setWindowListSource(std::shared_ptr<WindowListSource> source) {
  auto& all = sources();
  std::lock_guard lock(all.mutex);
  all.installed = std::move(source);
}

}  // namespace appkit
