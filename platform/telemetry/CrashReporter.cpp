/*
 * Captures fatal signals into text reports and turns those reports back into crash logs.
 * installCrashHandlers copies the folder path and a preformatted context block into fixed global
 * buffers. On its first call it also registers onFatalSignal for every signal in kFatalSignals and
 * keeps each previous action. When a signal arrives, the handler writes one report using helpers
 * that never allocate, then restores the previous action and raises the signal again. On a later
 * start, pendingCrashReports lists the finished files and crashLogFromReport parses each text back
 * into a JSON log, so the key names written here and parsed below must match.
 */
#include "platform/telemetry/CrashReporter.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/telemetry/LogFormat.hpp"

namespace platform::telemetry {
namespace {

// The order here is also the index into gPrevious: the handler and uninstallCrashHandlers find a
// signal's saved action by its position in this array.
constexpr std::array kFatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
// Frames captured per report; a deeper stack is cut to the innermost 128 frames.
constexpr std::size_t kMaximumFrames = 128;
constexpr const char* kReportSuffix = ".report";

// Everything the handler reads is prepared here beforehand: it may not
// allocate, lock or call anything that is not async-signal-safe.
char gDirectory[4096];
// The context block is stored without a terminator and with its length in bytes. writeReport
// copies it verbatim between the time line and the backtrace.
char gContext[4096];
std::size_t gContextLength = 0;
// Saved actions, one per entry of kFatalSignals. Only an install that finds gInstalled false fills
// them, so a reinstall never records our own handler as the previous one.
struct sigaction gPrevious[kFatalSignals.size()];
std::atomic<bool> gInstalled{false};
// Set by the first handler to run and not cleared anywhere in this code, so at most one report is
// written per process.
volatile sig_atomic_t gHandling = 0;
// Handler stack for the installing thread, sized so that a report can still be written after that
// thread has overflowed its own stack.
alignas(16) char gAlternateStack[64 * 1024];
// Serializes install and uninstall, so the buffers, gPrevious and gInstalled change together.
std::mutex gInstallMutex;

// ---- async-signal-safe formatting -----------------------------------------

void writeAll(int fd, const char* data, std::size_t length) {
  // write may accept fewer bytes than asked, so this loops on the rest. An error or a zero-length
  // write gives up silently, since a handler has nowhere to report it.
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n <= 0) return;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

// Writes `value` in decimal into `out` (at least 21 bytes); returns the length.
std::size_t formatDecimal(char* out, long long value) {
  char digits[24];
  std::size_t n = 0;
  // Negating in unsigned arithmetic keeps LLONG_MIN representable: its magnitude
  // 9223372036854775808 fits in an unsigned long long but not in a long long.
  unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  // Digits come out least significant first and are copied back reversed after the sign. For
  // example, -305 yields 5, 0, 3 and then "-305" with length 4. The do-while makes 0 produce the
  // single digit "0".
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::size_t length = 0;
  if (value < 0) out[length++] = '-';
  while (n > 0) out[length++] = digits[--n];
  out[length] = '\0';
  return length;
}

void writeDecimalLine(int fd, const char* key, long long value) {
  char number[24];
  writeText(fd, key);
  writeAll(fd, number, formatDecimal(number, value));
  writeText(fd, "\n");
}

void writeHexLine(int fd, const char* key, std::uintptr_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Room for "0x", one character per nibble of the value, and the terminator.
  char text[2 + 2 * sizeof value + 1];
  std::size_t length = 0;
  text[length++] = '0';
  text[length++] = 'x';
  bool started = false;
  for (int shift = static_cast<int>(sizeof value * 8) - 4; shift >= 0; shift -= 4) {
    const auto nibble = (value >> shift) & 0xF;
    // Leading zero nibbles are skipped, but the last nibble is always printed, so 0 becomes "0x0"
    // and 0x1f0 becomes "0x1f0".
    if (nibble != 0 || started || shift == 0) {
      text[length++] = kHex[nibble];
      started = true;
    }
  }
  writeText(fd, key);
  writeAll(fd, text, length);
  writeText(fd, "\n");
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGSYS:
      return "SIGSYS";
    default:
      return "unknown";
  }
}

// Appends `text` to a path buffer; false when it does not fit.
bool appendPath(char* path, std::size_t capacity, std::size_t* length, const char* text) {
  const std::size_t add = std::strlen(text);
  // The +1 keeps room for the terminator; when the text does not fit, the buffer is left
  // unchanged.
  if (*length + add + 1 > capacity) return false;
  std::memcpy(path + *length, text, add);
  *length += add;
  path[*length] = '\0';
  return true;
}

void writeReport(int signal, const siginfo_t* info) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  char stamp[24];
  char pid[24];
  formatDecimal(stamp, static_cast<long long>(now.tv_sec));
  formatDecimal(pid, static_cast<long long>(::getpid()));

  // Both names share "<dir>/crash-<seconds>-<pid>" and differ only in suffix, e.g.
  // /s/crash-1234-42.tmp and /s/crash-1234-42.report. The extra 64 bytes match the room left free
  // by the length check in installCrashHandlers.
  char temporary[4096 + 64];
  char finished[4096 + 64];
  std::size_t tl = 0;
  std::size_t fl = 0;
  bool fits = true;
  for (const char* part : {static_cast<const char*>(gDirectory), "/crash-",
                           static_cast<const char*>(stamp), "-", static_cast<const char*>(pid)}) {
    fits = fits && appendPath(temporary, sizeof temporary, &tl, part) &&
           appendPath(finished, sizeof finished, &fl, part);
  }
  fits = fits && appendPath(temporary, sizeof temporary, &tl, ".tmp") &&
         appendPath(finished, sizeof finished, &fl, kReportSuffix);
  // A path that would not fit produces no report at all rather than a truncated name.
  if (!fits) return;

  // The report is written under the .tmp name and renamed to .report only at the end.
  // pendingCrashReports picks up only .report files, so it never reads a half-written report.
  const int fd = ::open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Every line is "key: value" as crashLogFromReport expects. The context block must come before
  // "backtrace:", because the parser takes every line after that marker as a frame.
  writeText(fd, "crash-report-version: 1\n");
  writeDecimalLine(fd, "signal: ", signal);
  writeText(fd, "signal-name: ");
  writeText(fd, signalName(signal));
  writeText(fd, "\n");
  if (info != nullptr) {
    writeDecimalLine(fd, "signal-code: ", info->si_code);
    writeHexLine(fd, "fault-address: ", reinterpret_cast<std::uintptr_t>(info->si_addr));
  }
  writeDecimalLine(fd, "process-id: ", ::getpid());
  writeDecimalLine(fd, "time: ", static_cast<long long>(now.tv_sec));
  writeAll(fd, gContext, gContextLength);
  writeText(fd, "backtrace:\n");
  void* frames[kMaximumFrames];
  // backtrace_symbols_fd writes straight to the file descriptor, one frame per line, without the
  // allocation that backtrace_symbols needs.
  const int depth = ::backtrace(frames, static_cast<int>(kMaximumFrames));
  ::backtrace_symbols_fd(frames, depth, fd);
  ::fsync(fd);
  ::close(fd);
  ::rename(temporary, finished);
}

void onFatalSignal(int signal, siginfo_t* info, void* /*context*/) {
  // Restored just before raise, so the writes below do not leave a changed errno behind.
  const int savedErrno = errno;
  // Becomes the signal's position in kFatalSignals, or the array size when the signal is not one
  // of ours.
  std::size_t index = 0;
  while (index < kFatalSignals.size() && kFatalSignals[index] != signal) ++index;

  // A second fault while writing (or a fault on another thread) goes
  // straight on to the previous handler.
  if (gHandling == 0) {
    gHandling = 1;
    writeReport(signal, info);
  }

  // Hand the signal on: put the previous action back and raise it again. It
  // is blocked while this handler runs and is delivered when it returns; a
  // fault that re-executes the faulting instruction ends up there too.
  if (index < kFatalSignals.size()) {
    ::sigaction(signal, &gPrevious[index], nullptr);
  } else {
    ::signal(signal, SIG_DFL);
  }
  errno = savedErrno;
  ::raise(signal);
}

// Each context value must stay on one line; otherwise a newline inside it would start a stray
// "key: value" line in the report. For example, "1.0\nx" becomes "1.0 x".
std::string oneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

}  // namespace

Result<void> installCrashHandlers(const std::filesystem::path& directory,
                                  const CrashContext& context) {
  std::lock_guard lock(gInstallMutex);
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    return Error("crash reports: cannot create " + directory.string() + ": " + error.message(),
                 error.value());
  }
  const std::string path = directory.string();
  const std::string contextText = "app-version: " + oneLine(context.appVersion) +
                                  "\nos-version: " + oneLine(context.osVersion) +
                                  "\nbundle-identifier: " + oneLine(context.bundleIdentifier) +
                                  "\n";
  // Keeps 64 bytes free for the "/crash-", the two numbers and the suffix that writeReport
  // appends.
  if (path.size() >= sizeof gDirectory - 64)
    return Error("crash reports: the folder path is too long");
  if (contextText.size() >= sizeof gContext)
    return Error("crash reports: the versions are too long");

  // backtrace() loads its unwinder on first use, which is not safe inside a
  // handler: make that first use now.
  void* warmUp[4];
  (void)::backtrace(warmUp, 4);

  // Block the signals while the buffers change, so a handler never sees half.
  sigset_t fatal;
  sigset_t previousMask;
  sigemptyset(&fatal);
  for (const int signal : kFatalSignals) sigaddset(&fatal, signal);
  pthread_sigmask(SIG_BLOCK, &fatal, &previousMask);
  // Copies the terminator too, because writeReport reads gDirectory as a C string.
  std::memcpy(gDirectory, path.c_str(), path.size() + 1);
  std::memcpy(gContext, contextText.data(), contextText.size());
  gContextLength = contextText.size();
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

  // Only the first install, or the first one after an uninstall, sets up the stack and the
  // actions. Later calls only replace the buffers above.
  if (!gInstalled.exchange(true)) {
    stack_t stack{};
    // sigaltstack affects the calling thread only; other threads still run the handler on their
    // own stacks.
    stack.ss_sp = gAlternateStack;
    stack.ss_size = sizeof gAlternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    // SA_SIGINFO selects the three-argument handler that receives siginfo_t, and SA_ONSTACK runs
    // it on the alternate stack where one is set. Even with an empty sa_mask, the signal being
    // handled stays blocked while the handler runs.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
      ::sigaction(kFatalSignals[i], &action, &gPrevious[i]);
    }
  }
  return {};
}

void uninstallCrashHandlers() {
  std::lock_guard lock(gInstallMutex);
  // Without a prior install there is nothing in gPrevious to restore. Clearing the flag lets the
  // next install record fresh previous actions.
  if (!gInstalled.exchange(false)) return;
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    ::sigaction(kFatalSignals[i], &gPrevious[i], nullptr);
  }
}

std::vector<std::filesystem::path> pendingCrashReports(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> reports;
  std::error_code error;
  // A missing or unreadable folder is reported through the error code, so the result is an empty
  // list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (entry.is_regular_file(error) && entry.path().extension() == kReportSuffix) {
      reports.push_back(entry.path());
    }
  }
  // Sorts by path text. All names share the same "crash-" prefix, so reports whose second counts
  // have the same number of digits come out in time order.
  std::sort(reports.begin(), reports.end());
  return reports;
}

nlohmann::json crashLogFromReport(const std::string& text) {
  // Each call draws a new id, so parsing the same report twice produces two distinct logs.
  nlohmann::json log{{"type", "crash"}, {"id", newLogId()}};
  nlohmann::json backtrace = nlohmann::json::array();
  bool inBacktrace = false;
  bool hasSignal = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // After the "backtrace:" marker, every non-empty line is kept as one frame, whatever it
    // contains.
    if (inBacktrace) {
      if (!line.empty()) backtrace.push_back(line);
      continue;
    }
    if (line == "backtrace:") {
      inBacktrace = true;
      continue;
    }
    // The key ends at the first ": ", so a value may itself contain ": ". Lines without that
    // separator are ignored.
    const auto colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    const std::string value = line.substr(colon + 2);
    // A value counts as a number only if stoll consumes all of it: "11" gives 11, while "11x" and
    // "" give nothing. Out-of-range values throw and are caught the same way.
    auto number = [&]() -> std::optional<long long> {
      try {
        std::size_t used = 0;
        const long long parsed = std::stoll(value, &used);
        if (used == value.size()) return parsed;
      } catch (...) {
      }
      return std::nullopt;
    };
    if (key == "signal") {
      if (auto n = number()) {
        log["signal"] = *n;
        hasSignal = true;
      }
    } else if (key == "signal-name") {
      log["signalName"] = value;
    } else if (key == "signal-code") {
      if (auto n = number()) log["signalCode"] = *n;
    } else if (key == "fault-address") {
      log["faultAddress"] = value;
    } else if (key == "process-id") {
      if (auto n = number()) log["processId"] = *n;
    } else if (key == "time") {
      // The report stores whole seconds since the epoch, so the milliseconds of this timestamp are
      // always .000.
      if (auto n = number())
        log["timestamp"] =
            isoTimestamp(std::chrono::system_clock::time_point(std::chrono::seconds(*n)));
    } else if (key == "app-version") {
      log["appVersion"] = value;
    } else if (key == "os-version") {
      log["osVersion"] = value;
    } else if (key == "bundle-identifier") {
      log["bundleIdentifier"] = value;
    }
  }
  log["backtrace"] = std::move(backtrace);
  // The signal number is the one field a report must have. Without it, the log is marked malformed
  // and carries up to the first 256 KiB of the raw text.
  if (!hasSignal) {
    constexpr std::size_t kMaximumRaw = 256 * 1024;
    log["malformed"] = true;
    log["raw"] = text.substr(0, kMaximumRaw);
  }
  // A report without a usable time line is stamped with the time it was parsed.
  if (!log.contains("timestamp")) log["timestamp"] = isoTimestamp(std::chrono::system_clock::now());
  return log;
}

}  // namespace platform::telemetry
