/*
 * Escapes control characters in log lines and writes them both to syslog and to standard error,
 * and writes raw text to standard output. One per-byte rule, appendEscaped, serves
 * escapeControlCharacters, which both log and callerText go through. callerText also cuts a
 * caller's text at kCallerTextLimit bytes and appends an ellipsis. The constructor's openlog must
 * come before any log call, and the destructor closes it.
 */
#include "helper/Logger.hpp"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace helper {

namespace {

void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  // Other bytes below 0x20, and DEL, become \xNN (ESC, 0x1b, becomes "\x1b"); bytes from 0x80 up
  // pass unchanged, so UTF-8 text survives.
  if (c < 0x20 || c == 0x7f) {
    out += "\\x";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xf]);
    return;
  }
  out.push_back(static_cast<char>(c));
}

}  // namespace

SystemLogger::SystemLogger(const char* identity) { openlog(identity, LOG_PID, LOG_DAEMON); }

SystemLogger::~SystemLogger() { closelog(); }

void SystemLogger::log(std::string_view line) {
  const std::string text = escapeControlCharacters(line);
  // The text goes through "%s" so that a '%' in it is never read as a conversion.
  syslog(LOG_NOTICE, "%s", text.c_str());
  std::fprintf(stderr, "Vantrel-Helper[%d] %s\n", static_cast<int>(getpid()), text.c_str());
  std::fflush(stderr);
}

void SystemLogger::print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string describe(const std::string* text) { return text ? *text : std::string("(null)"); }

std::string escapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) appendEscaped(out, static_cast<unsigned char>(c));
  return out;
}

std::string callerText(std::string_view text) {
  bool cut = false;
  if (text.size() > kCallerTextLimit) {
    std::size_t size = kCallerTextLimit;
    // Back up to the start of a UTF-8 character.
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xc0) == 0x80) --size;
    text = text.substr(0, size);
    cut = true;
  }
  std::string out = escapeControlCharacters(text);
  // Appended after escaping, so its bytes are not escaped and do not count toward the limit.
  if (cut) out += "\xe2\x80\xa6";
  return out;
}

}  // namespace helper
