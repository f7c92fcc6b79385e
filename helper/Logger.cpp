#include "helper/Logger.hpp"

#include <syslog.h>
#include <unistd.h>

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

std::string describe(const std::string* text) { return text ? *text : std::string("(null)"); }

}  // namespace helper
