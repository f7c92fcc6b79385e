// The small pieces the desktop tests share: child processes in their own
// process group, Xvfb on a free display and a tray host (trayer) on it,
// shell commands and their output, waiting for a condition, and the pixel
// checks of screenshots taken with imagemagick's import.
#pragma once

#include <sys/types.h>

#include <QImage>
#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace xdesktop {

// A child process in its own process group; killed with its group when
// dropped. `extraFd` becomes the child's descriptor 3.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        int extraFd = -1);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status once the child has ended within `timeout`.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The first line a child writes on descriptor `fd` (the read end of a pipe,
// closed here); empty when nothing comes within ten seconds.
std::string readLine(int fd);

// A shell command's exit status, and its standard output.
int run(const std::string& command);
std::string output(const std::string& command);

bool haveProgram(const char* name);
// The programs of `names` that are not installed, comma-separated; empty when
// all are.
std::string missingPrograms(std::initializer_list<const char*> names);

// Polls `condition` (sleeping between tries) until it holds or `timeout`
// passes; true when it held.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(15));

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  int bottom() const { return y + height; }
  int right() const { return x + width; }
  bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rect& r);

// An X server of its own: Xvfb on the display it picks (-displayfd), one
// screen of `width` x `height` at 24 bits.
struct XServer {
  std::unique_ptr<Child> process;
  std::string display;  // ":N"
};
// Fails with what went wrong when Xvfb does not come up.
std::optional<XServer> startXvfb(int width, int height, std::string* error);

// trayer (an XEmbed tray host) docked at the top right of `display`, 96 by
// 28 pixels, once it owns the tray selection; null when it never does.
std::unique_ptr<Child> startTray(const std::string& display);
// Whether a tray host owns the system tray selection of `display`'s screen.
bool traySelectionOwned(const std::string& display);

// The visible windows of process `pid` on `display` by X window id, in
// screen coordinates (xdotool).
std::map<std::string, Rect> visibleWindows(const std::string& display, pid_t pid);

// What takes a screenshot of the whole of `display` into `file`.
std::vector<std::string> screenshotCommand(const std::string& display, const std::string& file);

// The share of the pixels inside `r` that differ between two screenshots,
// and the number of distinct colours inside `r` of an image: a window that
// is mapped but not painted changes nothing or is one flat colour.
double changedShare(const QImage& before, const QImage& after, const Rect& r);
std::size_t colours(const QImage& image, const Rect& r);

}  // namespace xdesktop
