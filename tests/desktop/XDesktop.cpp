/*
 * Runs the outside programs a desktop test needs and inspects what they put on screen. Child forks
 * a program into a process group of its own, optionally hands it a descriptor as fd 3, and reaps
 * it either through waitForExit or by signalling the group when destroyed. startXvfb reads the
 * display number Xvfb writes on that descriptor; startTray polls traySelectionOwned over xcb until
 * trayer holds the tray selection. The shell helpers run commands and collect their output, which
 * visibleWindows parses from xdotool, and changedShare and colours then measure a window's
 * rectangle in screenshots.
 */
#include "tests/desktop/XDesktop.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

namespace xdesktop {

using namespace std::chrono_literals;

// In the child, setpgid makes it the leader of a new group, so the destructor's kill(-pid) also
// reaches any processes it starts.
Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             int extraFd) {
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    // Xvfb is started with -displayfd 3, so the caller's descriptor must land on exactly 3.
    if (extraFd >= 0) ::dup2(extraFd, 3);
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
}

Child::~Child() {
  // Only a child that was never reaped is signalled: its group first, then the pid itself, then
  // waited for so it leaves no zombie.
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Polls with WNOHANG every 50 ms until the child is reaped or the deadline passes, so a timeout of
// 0 ms checks once. A stored status is returned without another waitpid. An exit by signal is
// reported as 128 plus the signal number: SIGTERM (15) gives 143.
std::optional<int> Child::waitForExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_ && pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(50ms);
  }
  return status_;
}

// Reads one byte at a time so nothing past the newline is consumed. It stops at the newline, at
// end of file, on a read error, or when no byte arrives for ten seconds; that wait restarts for
// each byte. The newline is not kept.
std::string readLine(int fd) {
  std::string line;
  pollfd p{fd, POLLIN, 0};
  char c;
  while (::poll(&p, 1, 10'000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  ::close(fd);
  return line;
}

// On POSIX the result is the shell's wait status, so 0 means success.
int run(const std::string& command) { return std::system(command.c_str()); }

// Only standard output is captured, in 512-byte chunks; a failed popen gives an empty string.
std::string output(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[512];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
    ::pclose(pipe);
  }
  return text;
}

bool haveProgram(const char* name) {
  return run(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

// With {"Xvfb", "trayer", "xdotool"} and only Xvfb installed, the result is "trayer, xdotool".
std::string missingPrograms(std::initializer_list<const char*> names) {
  std::string missing;
  for (const char* name : names) {
    if (haveProgram(name)) continue;
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
  return missing;
}

// The condition is tried before any sleep, so one that already holds costs no wait.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

std::ostream& operator<<(std::ostream& out, const Rect& r) {
  // Prints e.g. "10,20 300x200".
  return out << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

std::optional<XServer> startXvfb(int width, int height, std::string* error) {
  int displayPipe[2];
  if (::pipe(displayPipe) != 0) {
    if (error) *error = "no pipe for Xvfb's display number";
    return std::nullopt;
  }
  XServer server;
  // When ready, Xvfb writes the display number it chose on fd 3, the pipe's write end.
  server.process = std::make_unique<Child>(
      std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0",
                               std::to_string(width) + "x" + std::to_string(height) + "x24",
                               "-nolisten", "tcp"},
      std::vector<std::string>{}, displayPipe[1]);
  ::close(displayPipe[1]);
  // The parent's write end is closed first, so if Xvfb dies the read sees end of file at once
  // instead of waiting out the timeout.
  const std::string number = readLine(displayPipe[0]);
  if (number.empty()) {
    if (error) *error = "Xvfb did not start (no display number on -displayfd)";
    return std::nullopt;
  }
  // A line "1" gives the display ":1".
  server.display = ":" + number;
  return server;
}

std::unique_ptr<Child> startTray(const std::string& display) {
  // A trayer that ends at once without the tray (it was once seen not to
  // reach a display that answered) is started again, twice at most.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto tray = std::make_unique<Child>(
        std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                 "pixel", "--width", "96", "--height", "28", "--transparent",
                                 "false", "--tint", "0xdddddd", "--SetDockType", "true"},
        std::vector<std::string>{"DISPLAY=" + display});
    // A failed fork leaves no pid to wait on.
    if (tray->pid() <= 0) return nullptr;
    // Programs started before trayer owns the tray selection would find no
    // tray and fall back to a window of their own.
    const bool owned = waitFor(
        [&] { return traySelectionOwned(display) || tray->waitForExit(0ms).has_value(); }, 15s);
    // waitFor also ends when trayer exits, so ownership is checked once more before the tray is
    // handed back.
    if (owned && traySelectionOwned(display)) return tray;
    if (!tray->waitForExit(0ms)) return nullptr;  // running, but never took the tray
    // Only a trayer that has already exited reaches here; pause before starting it again.
    std::this_thread::sleep_for(200ms);
  }
  return nullptr;
}

bool traySelectionOwned(const std::string& display) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
  // xcb_connect returns a connection object even on failure, and it still has to be released with
  // xcb_disconnect.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  // The selection is per screen: screen 0 gives _NET_SYSTEM_TRAY_S0.
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  bool owned = false;
  // xcb replies are malloc'd and freed with std::free; a null reply leaves owned false.
  if (auto* atom = xcb_intern_atom_reply(
          c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
          nullptr)) {
    if (auto* owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr)) {
      owned = owner->owner != XCB_NONE;
      std::free(owner);
    }
    std::free(atom);
  }
  xcb_disconnect(c);
  return owned;
}

// One xdotool call lists the ids of pid's visible windows, then one call per id prints its
// geometry as KEY=value lines. Only X, Y, WIDTH and HEIGHT are read, and a missing key stays 0.
std::map<std::string, Rect> visibleWindows(const std::string& display, pid_t pid) {
  std::map<std::string, Rect> windows;
  std::istringstream ids(output("DISPLAY=" + display + " xdotool search --onlyvisible --pid " +
                                std::to_string(pid) + " 2>/dev/null"));
  std::string id;
  while (ids >> id) {
    std::istringstream shell(
        output("DISPLAY=" + display + " xdotool getwindowgeometry --shell " + id));
    Rect r;
    std::string line;
    while (std::getline(shell, line)) {
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") r.x = value;
      if (key == "Y") r.y = value;
      if (key == "WIDTH") r.width = value;
      if (key == "HEIGHT") r.height = value;
    }
    // Windows of one pixel or less in either dimension are dropped.
    if (r.width > 1 && r.height > 1) windows[id] = r;
  }
  return windows;
}

// ImageMagick's import grabs the root window, i.e. the whole screen.
std::vector<std::string> screenshotCommand(const std::string& display, const std::string& file) {
  return {"import", "-display", display, "-window", "root", file};
}

// Both loops are clipped to the image, using after's size for both images, so only the on-screen
// part of r is compared: r = {-10, 0, 20, 5} covers x 0..9 and y 0..4, i.e. 50 pixels. A rectangle
// wholly off screen gives 0.0 rather than dividing by zero.
double changedShare(const QImage& before, const QImage& after, const Rect& r) {
  int changed = 0, all = 0;
  for (int y = std::max(0, r.y); y < std::min(after.height(), r.bottom()); ++y)
    for (int x = std::max(0, r.x); x < std::min(after.width(), r.right()); ++x, ++all)
      if (before.pixel(x, y) != after.pixel(x, y)) ++changed;
  return all ? static_cast<double>(changed) / all : 0.0;
}

// Same clipping as changedShare. A window painted in one flat colour gives 1.
std::size_t colours(const QImage& image, const Rect& r) {
  std::set<QRgb> seen;
  for (int y = std::max(0, r.y); y < std::min(image.height(), r.bottom()); ++y)
    for (int x = std::max(0, r.x); x < std::min(image.width(), r.right()); ++x)
      seen.insert(image.pixel(x, y));
  return seen.size();
}

}  // namespace xdesktop
