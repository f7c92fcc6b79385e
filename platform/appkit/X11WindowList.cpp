// The window list of an X11 desktop, read with xcb from the EWMH hints that
// the window manager keeps on the root window: _NET_CLIENT_LIST_STACKING
// (bottom to top), each window's _NET_WM_NAME (else WM_NAME), WM_CLASS,
// _NET_WM_PID, _NET_WM_WINDOW_TYPE and _NET_WM_STATE, and _NET_ACTIVE_WINDOW.
// A desktop without an EWMH window manager has no list: nothing is on screen.
#include <signal.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/appkit/WindowList.hpp"

namespace appkit {

namespace {

// xcb allocates its replies with malloc, so a Reply releases them with std::free on every return
// path.
template <typename T>
struct FreeDeleter {
  void operator()(T* pointer) const { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// A WindowListSource that owns one xcb connection, closed in the destructor. It reads the window
// manager's properties anew on every call and caches only the root window and the interned atoms.
class X11WindowList : public WindowListSource {
 public:
  explicit X11WindowList(xcb_connection_t* connection) : connection_(connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    // Only the first screen's root is used. With no screen, root_ stays XCB_NONE and
    // onScreenWindows returns an empty list.
    root_ = screens.data ? screens.data->root : XCB_NONE;
    const char* names[] = {"_NET_CLIENT_LIST_STACKING",
                           "_NET_ACTIVE_WINDOW",
                           "_NET_WM_NAME",
                           "UTF8_STRING",
                           "_NET_WM_PID",
                           "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_DESKTOP",
                           "_NET_WM_STATE",
                           "_NET_WM_STATE_HIDDEN"};
    // All nine intern requests are sent before any reply is awaited, so they cost one round trip
    // rather than nine.
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i) {
      cookies[i] = xcb_intern_atom(connection_, 0,
                                   static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    }
    // This must list the members in the same order as `names`. A name the server could not intern
    // leaves XCB_ATOM_NONE, which windowList and contains treat as absent.
    xcb_atom_t* atoms[] = {&clientListStacking_, &activeWindow_, &wmName_,  &utf8String_, &wmPid_,
                           &windowType_,         &typeDesktop_,  &wmState_, &stateHidden_};
    for (std::size_t i = 0; i < std::size(names); ++i) {
      Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookies[i], nullptr));
      *atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
  }

  ~X11WindowList() override { xcb_disconnect(connection_); }

  std::vector<WindowListEntry> onScreenWindows() override {
    std::vector<WindowListEntry> entries;
    if (root_ == XCB_NONE) return entries;
    std::vector<xcb_window_t> stacking = windowList(root_, clientListStacking_);
    struct Pending {
      xcb_window_t window;
      xcb_get_window_attributes_cookie_t attributes;
      xcb_get_geometry_cookie_t geometry;
      xcb_translate_coordinates_cookie_t origin;
      xcb_get_property_cookie_t netName, name, wmClass, pid, type, state;
    };
    // Requests for every window are queued first and their replies collected in a second loop, so
    // the whole list also costs one round trip.
    std::vector<Pending> pending;
    pending.reserve(stacking.size());
    // Front to back: the list is bottom to top.
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
      xcb_window_t w = *it;
      // Property lengths are in 32-bit units: up to 16 KiB of title, 4 KiB of WM_CLASS, one PID,
      // and 32 atoms each of type and state.
      pending.push_back(
          {w, xcb_get_window_attributes(connection_, w), xcb_get_geometry(connection_, w),
           xcb_translate_coordinates(connection_, w, root_, 0, 0),
           property(w, wmName_, utf8String_, 4096),
           property(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 4096),
           property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 1024),
           property(w, wmPid_, XCB_ATOM_CARDINAL, 1), property(w, windowType_, XCB_ATOM_ATOM, 32),
           property(w, wmState_, XCB_ATOM_ATOM, 32)});
    }
    // Geometry comes in device pixels, and dividing by the primary screen's ratio gives logical
    // coordinates. At ratio 2, a window at 200,100 sized 800 by 600 becomes 100,50 sized 400 by
    // 300.
    const double ratio = pixelRatio();
    for (const auto& p : pending) {
      Reply<xcb_get_window_attributes_reply_t> attributes(
          xcb_get_window_attributes_reply(connection_, p.attributes, nullptr));
      Reply<xcb_get_geometry_reply_t> geometry(
          xcb_get_geometry_reply(connection_, p.geometry, nullptr));
      Reply<xcb_translate_coordinates_reply_t> origin(
          xcb_translate_coordinates_reply(connection_, p.origin, nullptr));
      // Every reply is taken before any window is skipped, so a skipped window leaves no reply
      // waiting on the connection.
      auto netName = text(p.netName);
      auto name = text(p.name);
      auto wmClass = text(p.wmClass);
      auto pid = cardinal(p.pid);
      auto types = atomList(p.type);
      auto states = atomList(p.state);
      // Gone meanwhile, not mapped (minimised or withdrawn), hidden, or the desktop.
      if (!attributes || !geometry || !origin) continue;
      if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
      if (contains(states, stateHidden_) || contains(types, typeDesktop_)) continue;

      WindowListEntry entry;
      entry.windowID = p.window;
      // The UTF-8 _NET_WM_NAME is preferred over WM_NAME; when both are absent the entry has no
      // name.
      entry.windowName = netName ? netName : name;
      if (wmClass) {
        // WM_CLASS holds the instance name and the class name, each ended by NUL.
        auto end = wmClass->find('\0');
        // For "xterm\0XTerm\0", end is 5 and the class becomes "XTerm". A value with no NUL, or
        // with nothing after the first one, gives no owner name.
        if (end != std::string::npos && end + 1 < wmClass->size()) {
          std::string className = wmClass->substr(end + 1);
          className = className.substr(0, className.find('\0'));
          if (!className.empty()) entry.ownerName = className;
        }
      }
      // A PID above INT32_MAX does not fit in int32_t and is reported as 0, meaning not known.
      entry.ownerPid = pid && *pid <= 0x7fffffffu ? static_cast<std::int32_t>(*pid) : 0;
      entry.bounds = QRect(static_cast<int>(std::lround(origin->dst_x / ratio)),
                           static_cast<int>(std::lround(origin->dst_y / ratio)),
                           static_cast<int>(std::lround(geometry->width / ratio)),
                           static_cast<int>(std::lround(geometry->height / ratio)));
      entries.push_back(std::move(entry));
    }
    return entries;
  }

  std::optional<bool> isApplicationActive(std::int32_t pid) override {
    if (pid <= 0) return std::nullopt;
    // Signal 0 only probes the process. EPERM still means it exists; any other failure means there
    // is no such process, so there is no answer.
    if (::kill(pid, 0) != 0 && errno != EPERM) return std::nullopt;
    std::vector<xcb_window_t> active = windowList(root_, activeWindow_);
    // With no active window, the process exists but is not active, so the answer is false rather
    // than none.
    if (active.empty() || active.front() == XCB_NONE) return false;
    auto activePid = cardinal(property(active.front(), wmPid_, XCB_ATOM_CARDINAL, 1));
    // The comparison is done in 64 bits, so the unsigned property value is never narrowed before
    // the test.
    return activePid && static_cast<std::int64_t>(*activePid) == pid;
  }

  QRect mainDisplayBounds() override {
    auto* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
  }

 private:
  static bool contains(const std::vector<xcb_atom_t>& atoms, xcb_atom_t atom) {
    return atom != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
  }

  static double pixelRatio() {
    auto* screen = QGuiApplication::primaryScreen();
    double ratio = screen ? screen->devicePixelRatio() : 1.0;
    // A missing screen or a non-positive ratio falls back to 1, so the divisions in
    // onScreenWindows stay finite.
    return ratio > 0 ? ratio : 1.0;
  }

  xcb_get_property_cookie_t property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                     std::uint32_t longLength) {
    return xcb_get_property(connection_, 0, window, name, type, 0, longLength);
  }

  Reply<xcb_get_property_reply_t> reply(xcb_get_property_cookie_t cookie) {
    Reply<xcb_get_property_reply_t> answer(xcb_get_property_reply(connection_, cookie, nullptr));
    // An absent property comes back as a reply of type XCB_ATOM_NONE. It is mapped to null, so
    // callers see a single kind of absence.
    if (!answer || answer->type == XCB_ATOM_NONE) return nullptr;
    return answer;
  }

  std::optional<std::string> text(xcb_get_property_cookie_t cookie) {
    auto answer = reply(cookie);
    // Text must be 8-bit. The length comes from the reply, so embedded NULs, as in WM_CLASS,
    // survive.
    if (!answer || answer->format != 8) return std::nullopt;
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(answer.get()));
    return std::string(bytes,
                       static_cast<std::size_t>(xcb_get_property_value_length(answer.get())));
  }

  std::optional<std::uint32_t> cardinal(xcb_get_property_cookie_t cookie) {
    auto answer = reply(cookie);
    // The value length is in bytes, so at least four are needed for one item; only the first item
    // is read.
    if (!answer || answer->format != 32 || xcb_get_property_value_length(answer.get()) < 4) {
      return std::nullopt;
    }
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(answer.get()));
  }

  std::vector<std::uint32_t> list32(xcb_get_property_cookie_t cookie) {
    auto answer = reply(cookie);
    if (!answer || answer->format != 32) return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(answer.get()));
    // Bytes divided by four give the count of 32-bit items.
    auto count = static_cast<std::size_t>(xcb_get_property_value_length(answer.get())) / 4;
    return {values, values + count};
  }

  std::vector<xcb_atom_t> atomList(xcb_get_property_cookie_t cookie) { return list32(cookie); }

  std::vector<xcb_window_t> windowList(xcb_window_t window, xcb_atom_t name) {
    if (name == XCB_ATOM_NONE) return {};
    // 1 << 16 units of 32 bits allows up to 65536 windows.
    return list32(property(window, name, XCB_ATOM_WINDOW, 1 << 16));
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = XCB_NONE;
  xcb_atom_t clientListStacking_ = XCB_ATOM_NONE;
  xcb_atom_t activeWindow_ = XCB_ATOM_NONE;
  xcb_atom_t wmName_ = XCB_ATOM_NONE;
  xcb_atom_t utf8String_ = XCB_ATOM_NONE;
  xcb_atom_t wmPid_ = XCB_ATOM_NONE;
  xcb_atom_t windowType_ = XCB_ATOM_NONE;
  xcb_atom_t typeDesktop_ = XCB_ATOM_NONE;
  xcb_atom_t wmState_ = XCB_ATOM_NONE;
  xcb_atom_t stateHidden_ = XCB_ATOM_NONE;
};

}  // namespace

// Null arguments make xcb use DISPLAY and its default screen. A failed connection is still an
// object that must be disconnected, hence the error check.
std::shared_ptr<WindowListSource> makeX11WindowListSource() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (!connection) return nullptr;
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::make_shared<X11WindowList>(connection);
}

}  // namespace appkit
