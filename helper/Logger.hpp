// The helper's log: each line goes to the system log (syslog, the stand-in
// for NSLog's destination) and to standard error, as NSLog writes both.
// Tests give the helper the recording logger of helper/testing instead.
// Text a caller sent goes into a line only through callerText(), so that it
// can neither start a line of its own nor fill the log.
#pragma once

#include <cstddef>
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

// Writes each line with its control characters escaped, so a line is always
// one line whoever composed it.
class SystemLogger final : public Logger {
 public:
  explicit SystemLogger(const char* identity);
  ~SystemLogger() override;
  void log(std::string_view line) override;
  void print(std::string_view text) override;
};

// NSLog's rendering of an optional object in a format: the text, or "(null)".
std::string describe(const std::string* text);

// How many bytes of one caller string a log line holds.
inline constexpr std::size_t kCallerTextLimit = 256;

// A caller's string as it may appear in a log line: control characters
// (newline, carriage return, escape, DEL ...) written as \n, \r, \t or \xNN
// and a backslash as \\, and at most kCallerTextLimit bytes of the string,
// followed by "…" when it was longer (never cutting a UTF-8 character).
std::string callerText(std::string_view text);

// Control characters of a whole line escaped as callerText() does, nothing
// cut.
std::string escapeControlCharacters(std::string_view text);

}  // namespace helper
