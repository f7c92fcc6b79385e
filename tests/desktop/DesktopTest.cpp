// The interface layer on a real X desktop: Xvfb, with and without a tray host
// (trayer, an XEmbed tray), the demo program of the layer, clicks by xdotool
// and screenshots (import, imagemagick) kept under the build tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quellon/BundleLayout.hpp"
#include "tests/support/SystemStack.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A child process with its standard output on a pipe; killed when dropped.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        int extraFd = -1) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(out[1], STDOUT_FILENO);
      if (extraFd >= 0) ::dup2(extraFd, 3);
      for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line of standard output that starts with `prefix`, waiting up to
  // `timeout`; none when the child said nothing like it in time.
  std::optional<std::string> waitForLine(const std::string& prefix,
                                         std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::size_t newline;
      while ((newline = buffer_.find('\n')) != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        if (line.rfind(prefix, 0) == 0) return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{out_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[512];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

int run(const std::string& command) { return std::system(command.c_str()); }

bool haveProgram(const char* name) {
  return run(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

Rect parseRect(const std::string& line, std::size_t skipWords) {
  std::istringstream in(line);
  std::string word;
  for (std::size_t i = 0; i < skipWords; ++i) in >> word;
  Rect r;
  in >> r.x >> r.y >> r.width >> r.height;
  return r;
}

// One X display with Xvfb, optionally a tray host on it.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"Xvfb", "trayer", "xdotool", "import"}) {
      QUELLON_REQUIRE_SETUP(haveProgram(program), std::string(program) + " is not installed");
    }
    int displayPipe[2];
    ASSERT_EQ(::pipe(displayPipe), 0);
    xvfb_ =
        std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0",
                                                         "1024x768x24", "-nolisten", "tcp"},
                                std::vector<std::string>{}, displayPipe[1]);
    ::close(displayPipe[1]);
    std::string number;
    pollfd fd{displayPipe[0], POLLIN, 0};
    char c;
    while (::poll(&fd, 1, 10'000) > 0 && ::read(displayPipe[0], &c, 1) == 1 && c != '\n')
      number += c;
    ::close(displayPipe[0]);
    QUELLON_REQUIRE_SETUP(!number.empty(), "Xvfb did not start");
    display = ":" + number;
    fs::create_directories(DESKTOP_ARTIFACTS_DIR);
  }

  void startTray() {
    tray_ = std::make_unique<Child>(
        std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                 "pixel", "--width", "96", "--height", "28", "--transparent",
                                 "false", "--tint", "0xdddddd", "--SetDockType", "true"},
        std::vector<std::string>{"DISPLAY=" + display});
    ASSERT_TRUE(tray_->started());
    // trayer owns the tray selection once it runs; give it a moment.
    std::this_thread::sleep_for(700ms);
  }

  std::unique_ptr<Child> startDemo() {
    return std::make_unique<Child>(
        std::vector<std::string>{APPKIT_DEMO_PATH, "--bundle", QUELLON_APP_BUNDLE_DIR},
        std::vector<std::string>{"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
                                 "XDG_RUNTIME_DIR=/tmp/runtime-" + std::to_string(::getuid())});
  }

  void click(const Rect& r, int button) {
    // No --sync: it waits for a motion that never comes when the pointer is
    // already there (a second click on the same icon).
    std::string command =
        "DISPLAY=" + display + " xdotool mousemove " + std::to_string(r.x + r.width / 2) + " " +
        std::to_string(r.y + r.height / 2) + " sleep 0.2 click " + std::to_string(button);
    ASSERT_EQ(run(command), 0) << command;
  }

  QImage screenshot(const std::string& name) {
    fs::path file = fs::path(DESKTOP_ARTIFACTS_DIR) / name;
    std::string command = "DISPLAY=" + display + " import -window root '" + file.string() + "'";
    EXPECT_EQ(run(command), 0) << command;
    QImage image(QString::fromStdString(file.string()));
    EXPECT_FALSE(image.isNull()) << file;
    return image;
  }

  // Pixels of `colour` (within a few steps) inside `r`.
  static int count(const QImage& image, const Rect& r, QColor colour) {
    int n = 0;
    for (int y = std::max(0, r.y); y < std::min(image.height(), r.y + r.height); ++y) {
      for (int x = std::max(0, r.x); x < std::min(image.width(), r.x + r.width); ++x) {
        QColor c = image.pixelColor(x, y);
        if (std::abs(c.red() - colour.red()) < 6 && std::abs(c.green() - colour.green()) < 6 &&
            std::abs(c.blue() - colour.blue()) < 6)
          ++n;
      }
    }
    return n;
  }

  std::string display;

 private:
  std::unique_ptr<Child> xvfb_;
  std::unique_ptr<Child> tray_;
};

const QColor kButtonBlue(0x2f, 0x7d, 0xe1);

// With a tray host the status item sits in the tray; a left click opens the
// popover under it, a second closes it, a right click drops down the menu.
TEST_F(DesktopTest, TrayIconClickOpensThePopoverUnderIt) {
  startTray();
  auto demo = startDemo();
  auto item = demo->waitForLine("status-item");
  ASSERT_TRUE(item) << "the demo never showed its status item";
  ASSERT_EQ(item->rfind("status-item tray", 0), 0u) << *item;
  Rect icon = parseRect(*item, 2);
  EXPECT_GT(icon.width, 0);
  EXPECT_LT(icon.y, 40) << "the tray is at the top edge";

  click(icon, 1);
  auto shown = demo->waitForLine("popover shown");
  ASSERT_TRUE(shown) << "no popover after a left click on the tray icon";
  Rect popover = parseRect(*shown, 2);
  EXPECT_GE(popover.y, icon.y + icon.height);
  EXPECT_LE(popover.x + popover.width, 1024);
  std::this_thread::sleep_for(400ms);
  QImage image = screenshot("tray-popover.png");
  EXPECT_GT(count(image, popover, kButtonBlue), 500) << "the popover's buttons are not on screen";

  click(icon, 1);
  EXPECT_TRUE(demo->waitForLine("popover closed"));
  click(icon, 3);
  EXPECT_TRUE(demo->waitForLine("menu shown"));
  std::this_thread::sleep_for(300ms);
  screenshot("tray-menu.png");
}

// Without a tray host the fallback window stands in at the top-right corner
// and its click opens the same popover.
TEST_F(DesktopTest, WithoutTrayTheFallbackWindowOpensThePopover) {
  auto demo = startDemo();
  auto item = demo->waitForLine("status-item");
  ASSERT_TRUE(item) << "the demo never showed its status item";
  ASSERT_EQ(item->rfind("status-item window", 0), 0u) << *item;
  Rect button = parseRect(*item, 2);
  EXPECT_GT(button.x, 1024 - 60);
  EXPECT_LT(button.y, 40);

  click(button, 1);
  auto shown = demo->waitForLine("popover shown");
  ASSERT_TRUE(shown) << "no popover after a click on the fallback window";
  Rect popover = parseRect(*shown, 2);
  std::this_thread::sleep_for(400ms);
  QImage image = screenshot("fallback-popover.png");
  EXPECT_GT(count(image, popover, kButtonBlue), 500);
  EXPECT_GE(popover.y, button.y + button.height);
}

}  // namespace
