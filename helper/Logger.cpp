#include "helper/Logger.hpp"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace helper {

SystemLogger::SystemLogger(const char* identity) { openlog(identity, LOG_PID, LOG_DAEMON); }

SystemLogger::~SystemLogger() { closelog(); }

void SystemLogger::log(std::string_view line) {
  std::string text(line);
  syslog(LOG_NOTICE, "%s", text.c_str());
  std::fprintf(stderr, "Vantrel-Helper[%d] %s\n", static_cast<int>(getpid()), text.c_str());
  std::fflush(stderr);
}

void SystemLogger::print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void RecordingLogger::log(std::string_view line) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(line);
}

void RecordingLogger::print(std::string_view text) {
  std::lock_guard lock(mutex_);
  printed_ += text;
}

std::vector<std::string> RecordingLogger::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string RecordingLogger::printed() const {
  std::lock_guard lock(mutex_);
  return printed_;
}

bool RecordingLogger::contains(std::string_view line) const {
  std::lock_guard lock(mutex_);
  return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

std::string describe(const std::string* text) { return text ? *text : std::string("(null)"); }

}  // namespace helper
