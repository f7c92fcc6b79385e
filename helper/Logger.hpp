// The helper's log: each line goes to the system log (syslog, the stand-in
// for NSLog's destination) and to standard error, as NSLog writes both.
// Tests give the helper the recording logger of helper/testing instead.
#pragma once

#include <string>
#include <string_view>

namespace helper {

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void log(std::string_view line) = 0;
  // Writes to standard output (the helper's printf lines).
  virtual void print(std::string_view text) = 0;
};

class SystemLogger final : public Logger {
 public:
  explicit SystemLogger(const char* identity);
  ~SystemLogger() override;
  void log(std::string_view line) override;
  void print(std::string_view text) override;
};

// NSLog's rendering of an optional object in a format: the text, or "(null)".
std::string describe(const std::string* text);

}  // namespace helper
