// Start-up of Quellon_Pro beside the least Qt program with a status item
// (bench_ui_minimal_tray), in the same run on the same desktop: Xvfb with a
// tray host (trayer) and a private session bus. For each program, in turn
// A B A B ..., it measures the time from exec to the program's status item
// being visible in the tray (polled with xdotool), and its resident memory
// (VmRSS) a moment after that. Prints the medians and the ratios.
// Usage: bench_ui_startup [ROUNDS]   (default 7)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Forks and execs argv in a process group of its own, with stdout and stderr sent to /dev/null.
// When extraFd is given, it is copied to descriptor 3 so the child can report on it. The env
// entries are added to the inherited environment. Returns the child's pid, or -1 when fork fails;
// a failed exec shows as exit status 127.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            int extraFd = -1) {
  pid_t pid = ::fork();
  // In the child, a group of its own lets stop reach the program and anything it started with a
  // single kill.
  if (pid == 0) {
    ::setpgid(0, 0);
    if (extraFd >= 0) ::dup2(extraFd, 3);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    // putenv keeps the given string rather than a copy; the vectors stay alive in the child until
    // exec replaces it.
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Sends SIGTERM to the group that spawn made and to the pid itself, then waits to reap it. A pid
// of -1, from a failed start or a child measure already reaped, does nothing.
void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// Reads one byte at a time until a newline, end of file, or ten seconds with nothing to read.
// Returns what came so far without the newline and closes fd, so an empty result means the program
// reported nothing.
std::string readLine(int fd) {
  std::string line;
  pollfd p{fd, POLLIN, 0};
  char c;
  while (::poll(&p, 1, 10'000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  ::close(fd);
  return line;
}

// Starts `argv` with descriptor 3 on a pipe and returns the first line it
// writes there (Xvfb's display number, dbus-daemon's address).
std::string startAndRead(const std::vector<std::string>& argv, pid_t& pid) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  // The parent's copy of the write end is closed next, so readLine sees end of file if the child
  // dies before writing.
  pid = spawn(argv, {}, fds[1]);
  ::close(fds[1]);
  return readLine(fds[0]);
}

// Runs command through the shell and returns everything it wrote to stdout, or an empty string if
// popen fails.
std::string output(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[256];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
    ::pclose(pipe);
  }
  return text;
}

// Whether process `pid` has a small visible window at the top of the screen:
// its icon embedded in the tray.
bool hasStatusItem(const std::string& display, pid_t pid) {
  // xdotool prints the ids of the matching windows, one per line.
  std::istringstream ids(output("DISPLAY=" + display + " xdotool search --onlyvisible --pid " +
                                std::to_string(pid) + " 2>/dev/null"));
  std::string id;
  while (ids >> id) {
    std::istringstream shell(
        output("DISPLAY=" + display + " xdotool getwindowgeometry --shell " + id));
    int y = -1, width = 0, height = 0;
    std::string line;
    while (std::getline(shell, line)) {
      // getwindowgeometry --shell prints lines such as Y=3 and WIDTH=22; rfind at position 0 is a
      // prefix test.
      if (line.rfind("Y=", 0) == 0) y = std::atoi(line.c_str() + 2);
      if (line.rfind("WIDTH=", 0) == 0) width = std::atoi(line.c_str() + 6);
      if (line.rfind("HEIGHT=", 0) == 0) height = std::atoi(line.c_str() + 7);
    }
    // The tray is 28 pixels high at the top edge, so an embedded icon lies at y 0 to 39 and is at
    // most 48 pixels each way. A 22×22 icon at Y=3 counts; a 760×370 window does not.
    if (y >= 0 && y < 40 && width > 1 && width <= 48 && height > 1 && height <= 48) return true;
  }
  return false;
}

// A line such as "VmRSS:   51200 kB" gives 51200, because atol skips the spaces and stops at "
// kB". Returns -1 when the process or the line is gone.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Upper median: four values give the third smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// -1 marks a value that was not measured; main drops any round that has one.
struct Sample {
  double startMs = -1;
  double residentMiB = -1;
};

Sample measure(const std::string& program, const std::vector<std::string>& env,
               const std::string& display) {
  Sample sample;
  const auto started = Clock::now();
  pid_t pid = spawn({program}, env);
  // Polls every 5 ms for up to 30 s. Each poll starts xdotool processes, so a reading includes up
  // to one poll's cost.
  while (Clock::now() - started < 30s) {
    if (hasStatusItem(display, pid)) {
      sample.startMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      break;
    }
    int status;
    // A program that exited on its own is reaped here, and pid -1 then keeps stop from signalling
    // it or waiting for it again.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  // Memory is read only when the icon appeared and the program is still running.
  if (pid > 0 && sample.startMs >= 0) {
    std::this_thread::sleep_for(1500ms);  // the launch sequence's follow-ups settle
    sample.residentMiB = static_cast<double>(residentKiB(pid)) / 1024.0;
  }
  stop(pid);
  std::this_thread::sleep_for(300ms);  // the tray forgets the icon
  return sample;
}

}  // namespace

int main(int argc, char* argv[]) {
  // A non-number or a value below 1 gives one round; with no argument there are 7.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string application = QUELLON_APP_PATH;
  const std::string reference = MINIMAL_TRAY_PATH;

  pid_t xvfb = -1, bus = -1;
  // -displayfd 3 makes Xvfb pick a free display and write its number to descriptor 3.
  const std::string number = startAndRead(
      {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, xvfb);
  if (number.empty()) {
    std::cerr << "bench_ui_startup: Xvfb did not start\n";
    stop(xvfb);
    return 1;
  }
  const std::string display = ":" + number;
  // dbus-daemon writes its address to descriptor 3; both programs get that address, so both use
  // this private bus.
  const std::string address =
      startAndRead({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, bus);
  pid_t tray = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                      "--width", "96", "--height", "28", "--SetDockType", "true"},
                     {"DISPLAY=" + display});
  // Gives trayer time to take the tray before the first program starts.
  std::this_thread::sleep_for(1s);

  char folder[] = "/tmp/quellon-bench.XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  const fs::path home = folder;
  fs::create_directories(home / "config");
  // The runtime folder gets mode 0700, the permission expected of an XDG runtime directory.
  fs::create_directories(home / "runtime");
  ::chmod((home / "runtime").c_str(), 0700);
  // Both programs share this environment and home, so the application and the reference start from
  // the same settings folders.
  const std::vector<std::string> env = {"DISPLAY=" + display,
                                        "QT_QPA_PLATFORM=xcb",
                                        "HOME=" + home.string(),
                                        "XDG_CONFIG_HOME=" + (home / "config").string(),
                                        "XDG_STATE_HOME=" + (home / "state").string(),
                                        "XDG_CACHE_HOME=" + (home / "cache").string(),
                                        "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                                        "DBUS_SESSION_BUS_ADDRESS=" + address};

  // One warm-up of each (the first launch also writes its defaults), then
  // the counted rounds in turn.
  measure(application, env, display);
  // The warm-up samples are discarded.
  measure(reference, env, display);
  std::vector<double> appStart, refStart, appRss, refRss, startRatios;
  bool failed = false;
  for (int i = 0; i < rounds; ++i) {
    const Sample a = measure(application, env, display);
    const Sample b = measure(reference, env, display);
    // A failed round adds to none of the lists, so the five lists stay paired by index.
    if (a.startMs < 0 || b.startMs < 0 || a.residentMiB < 0 || b.residentMiB < 0) {
      std::cerr << "bench_ui_startup: round " << i << ": a status item did not appear\n";
      failed = true;
      continue;
    }
    appStart.push_back(a.startMs);
    refStart.push_back(b.startMs);
    appRss.push_back(a.residentMiB);
    refRss.push_back(b.residentMiB);
    // The ratio is taken per round, so both launches of a round face the same load on the machine.
    startRatios.push_back(a.startMs / b.startMs);
  }
  // Stopped in reverse order of starting, with the display last.
  stop(tray);
  stop(bus);
  stop(xvfb);
  std::error_code ignored;
  fs::remove_all(home, ignored);
  // With no good round, nothing is printed and the exit status is 1.
  if (appStart.empty()) return 1;

  // Every list has the same length as appStart, which is not empty here, so v[size/2], front and
  // back exist. precision(3) gives three significant digits.
  auto range = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::ostringstream out;
    out.precision(3);
    out << "median " << v[v.size() / 2] << " (min " << v.front() << ", max " << v.back() << ")";
    return out.str();
  };
  std::cout << "rounds: " << appStart.size() << "\n"
            << "start_ms Quellon_Pro:   " << range(appStart) << "\n"
            << "start_ms minimal tray:  " << range(refStart) << "\n"
            << "start ratio (pairwise): " << range(startRatios) << "   goal < 1.5\n"
            << "resident_MiB Quellon_Pro:  " << range(appRss) << "   goal < 60\n"
            << "resident_MiB minimal tray: " << range(refRss) << "\n"
            << "resident ratio: " << median(appRss) / median(refRss) << "\n";
  // Any failed round makes the status 1, even though the remaining rounds are printed.
  return failed ? 1 : 0;
}
