// Console lines: one mutex keeps lines whole, the sink decides where they go.
#include "app/console/Console.hpp"

#include <cstdio>
#include <mutex>

namespace app::console {

namespace {

// Never destroyed: callbacks on other threads may still write while the
// process exits.
std::mutex& sinkMutex() {
  static auto* const mutex = new std::mutex();
  return *mutex;
}

Sink& currentSink() {
  // Leaked for the same reason as the mutex, so a write during exit still finds a sink.
  static auto* const sink = new Sink();
  return *sink;
}

void write(const std::string& line) {
  // The lock is held for the sink call and for the whole write, so a line and its newline go out
  // together. A sink that writes a console line itself would deadlock on this non-recursive mutex.
  std::lock_guard lock(sinkMutex());
  if (auto& sink = currentSink()) {
    sink(line);
    return;
  }
  // Written by size, so embedded NULs are kept; flushed so each line appears at once.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

void setSink(Sink sink) {
  std::lock_guard lock(sinkMutex());
  currentSink() = std::move(sink);
}

void plainLine(std::string_view text) { write(std::string(text)); }

void debugLine(std::string_view text) { write(debugForm(text)); }

std::string debugForm(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Room for the text and its two quotes; escapes may still make the string grow.
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\0':
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          out += kHex[c >> 4];
          out += kHex[c & 0x0F];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace app::console
