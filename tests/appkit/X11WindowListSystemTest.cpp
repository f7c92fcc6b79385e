// The X11 window list on a real X server (Xvfb): this test plays the window
// manager, keeping the EWMH hints on the root window that a real one keeps,
// and reads them back through the window-list source.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/WindowList.hpp"
#include "tests/support/EnvironmentGuard.hpp"
#include "tests/support/SystemStack.hpp"

namespace {

// Xvfb on a display of its own choosing; stopped when dropped.
class Xvfb {
 public:
  // Starts Xvfb with -displayfd 3, which makes the server pick a free display and write its number
  // and a newline to fd 3, the pipe's write end. The parent reads that number one byte at a time,
  // waiting at most ten seconds for each byte. display_ stays empty when the pipe, the exec or the
  // read fails.
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 3);
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    pollfd fd{fds[0], POLLIN, 0};
    char c;
    std::string number;
    while (::poll(&fd, 1, 10'000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    // A number such as 1 becomes the display name :1.
    if (!number.empty()) display_ = ":" + number;
  }
  // Sends SIGTERM and reaps the server, so no zombie outlives the test.
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Not copyable, since two copies would both kill and wait for the same process.
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The test's own connection, acting as the window manager.
class Manager {
 public:
  // Connects to the given display and takes the first screen's root window, on which the EWMH
  // lists are kept.
  explicit Manager(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Manager() { xcb_disconnect(c_); }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  bool ok() const { return xcb_connection_has_error(c_) == 0; }

  xcb_atom_t atom(const char* name) {
    // only_if_exists is 0, so an atom not yet known to the server is created rather than returned
    // as none.
    auto cookie = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c_, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // Creates a top-level window as a child of the root. With no window manager running, mapping
  // takes effect at once.
  xcb_window_t window(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
                      bool mapped) {
    xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, x, y, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    if (mapped) xcb_map_window(c_, w);
    return w;
  }

  // Sets a byte-sized (format 8) property, replacing any earlier value.
  void text(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, const std::string& value) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, property, type, 8,
                        static_cast<std::uint32_t>(value.size()), value.data());
  }
  // Sets a list of 32-bit items (format 32), the format of window ids, atoms and cardinals.
  void list(xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
            const std::vector<std::uint32_t>& values) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, property, type, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
  }
  void remove(xcb_window_t w, xcb_atom_t property) { xcb_delete_property(c_, w, property); }
  // A round trip to the server: once its reply arrives, every earlier request has been handled, so
  // the source reads the properties just set.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_window_t root() const { return root_; }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_ = XCB_NONE;
};

TEST(X11WindowList, ReadsTheWindowManagersHintsFrontToBack) {
  Xvfb xvfb;
  QUELLON_REQUIRE_SETUP(!xvfb.display().empty(), "Xvfb did not start");
  Manager wm(xvfb.display());
  ASSERT_TRUE(wm.ok());
  const xcb_atom_t utf8 = wm.atom("UTF8_STRING");
  const xcb_atom_t netName = wm.atom("_NET_WM_NAME");
  const xcb_atom_t pid = wm.atom("_NET_WM_PID");
  const xcb_atom_t stacking = wm.atom("_NET_CLIENT_LIST_STACKING");
  const xcb_atom_t active = wm.atom("_NET_ACTIVE_WINDOW");

  // The help window, ours; an editor of another process named the old way;
  // a withdrawn window, a minimised (hidden) one and the desktop, none on screen.
  xcb_window_t help = wm.window(100, 50, 300, 200, true);
  wm.text(help, netName, utf8, "Disk Access Help \xe2\x80\x94 \xc3\xa9");
  // WM_CLASS holds an instance name and a class name, each ended by a NUL. The explicit length
  // keeps both NULs, and the class, the second part, is what ownerName must give.
  wm.text(help, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, std::string("helpview\0Helpview\0", 18));
  wm.list(help, pid, XCB_ATOM_CARDINAL, {static_cast<std::uint32_t>(::getpid())});
  xcb_window_t editor = wm.window(10, 10, 400, 300, true);
  // The editor has only the legacy WM_NAME and no WM_CLASS, so its owner name must come back as
  // none.
  wm.text(editor, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Editor");
  wm.list(editor, pid, XCB_ATOM_CARDINAL, {1});
  xcb_window_t withdrawn = wm.window(0, 0, 50, 50, false);
  wm.text(withdrawn, netName, utf8, "Withdrawn");
  xcb_window_t minimised = wm.window(0, 0, 60, 60, true);
  wm.text(minimised, netName, utf8, "Minimised");
  wm.list(minimised, wm.atom("_NET_WM_STATE"), XCB_ATOM_ATOM, {wm.atom("_NET_WM_STATE_HIDDEN")});
  xcb_window_t desktop = wm.window(0, 0, 1024, 768, true);
  wm.list(desktop, wm.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
          {wm.atom("_NET_WM_WINDOW_TYPE_DESKTOP")});
  // Bottom to top.
  wm.list(wm.root(), stacking, XCB_ATOM_WINDOW, {desktop, minimised, withdrawn, editor, help});
  wm.list(wm.root(), active, XCB_ATOM_WINDOW, {help});
  wm.sync();

  quellon::testsupport::EnvironmentGuard env;
  env.set("DISPLAY", xvfb.display().c_str());
  auto source = appkit::makeX11WindowListSource();
  ASSERT_NE(source, nullptr);

  // Read back front to back, so help comes first. The unmapped window, the one in the hidden state
  // and the desktop-type window are all left out, which leaves two.
  const auto windows = source->onScreenWindows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].windowID, help);
  // The name bytes come back exactly as set.
  EXPECT_EQ(windows[0].windowName, "Disk Access Help \xe2\x80\x94 \xc3\xa9");
  EXPECT_EQ(windows[0].ownerName, "Helpview");
  EXPECT_EQ(windows[0].ownerPid, ::getpid());
  EXPECT_EQ(windows[0].bounds, QRect(100, 50, 300, 200));
  EXPECT_EQ(windows[1].windowID, editor);
  EXPECT_EQ(windows[1].windowName, "Editor");
  EXPECT_EQ(windows[1].ownerName, std::nullopt);
  EXPECT_EQ(windows[1].bounds, QRect(10, 10, 400, 300));

  // The active window's process is the active application.
  EXPECT_EQ(source->isApplicationActive(::getpid()), true);
  EXPECT_EQ(source->isApplicationActive(1), false);
  // No running process: no application at all.
  EXPECT_EQ(source->isApplicationActive(0), std::nullopt);
  EXPECT_EQ(source->isApplicationActive(0x7ffffff0), std::nullopt);
  wm.list(wm.root(), active, XCB_ATOM_WINDOW, {editor});
  wm.sync();
  // Once the editor is active, the test's process, which owns only help, is no longer the active
  // application.
  EXPECT_EQ(source->isApplicationActive(::getpid()), false);

  // Without a window manager's list nothing is on screen.
  wm.remove(wm.root(), stacking);
  wm.sync();
  EXPECT_TRUE(source->onScreenWindows().empty());
}

// A Qt program on xcb (the application's case) gets the X11 source, and its
// own window is listed as the window manager lists it.
TEST(X11WindowList, IsTheDesktopsSourceWhenQtRunsOnXcb) {
  Xvfb xvfb;
  QUELLON_REQUIRE_SETUP(!xvfb.display().empty(), "Xvfb did not start");
  quellon::testsupport::EnvironmentGuard env;
  env.set("DISPLAY", xvfb.display().c_str());
  env.set("WAYLAND_DISPLAY", nullptr);
  env.set("XDG_SESSION_TYPE", "x11");
  env.set("QT_QPA_PLATFORM", "xcb");
  static int argc = 1;
  static char name[] = "x11_window_list_system_tests";
  static char* argv[] = {name, nullptr};
  // argc and argv are static because QGuiApplication keeps references to them for its whole
  // lifetime.
  QGuiApplication application(argc, argv);
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");

  QWindow window;
  window.setTitle("Disk Access Help");
  window.setGeometry(150, 60, 300, 200);
  window.show();
  Manager wm(xvfb.display());
  ASSERT_TRUE(wm.ok());
  const auto id = static_cast<std::uint32_t>(window.winId());
  // Lets Qt create and map the native window before its id is put in the stacking list.
  for (int i = 0; i < 50; ++i) QGuiApplication::processEvents();
  // The test plays the window manager again, listing only the Qt window.
  wm.list(wm.root(), wm.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, {id});
  wm.sync();

  auto source = appkit::windowListSource();
  ASSERT_NE(source, nullptr);
  std::vector<appkit::WindowListEntry> windows;
  // Polls up to 100 times, processing events between tries, until the source sees the window.
  for (int i = 0; i < 100 && windows.empty(); ++i) {
    QGuiApplication::processEvents();
    windows = source->onScreenWindows();
  }
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].windowID, id);
  EXPECT_EQ(windows[0].windowName, "Disk Access Help");
  EXPECT_EQ(windows[0].ownerPid, ::getpid());
  EXPECT_EQ(windows[0].bounds, QRect(150, 60, 300, 200));
  // The main display matches the 1024x768 screen Xvfb was started with.
  EXPECT_EQ(source->mainDisplayBounds(), QRect(0, 0, 1024, 768));
}

TEST(X11WindowList, NoDisplayNoSource) {
  quellon::testsupport::EnvironmentGuard env;
  // A display number with no server running on it, so the connection fails and no source is made.
  env.set("DISPLAY", ":987654");
  EXPECT_EQ(appkit::makeX11WindowListSource(), nullptr);
}

}  // namespace
