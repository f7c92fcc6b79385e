/*
 * Scans a format text once, copying plain characters to the output and replacing each %-conversion
 * with the text of one argument. An explicit "n$" position chooses the argument; otherwise a
 * running counter does. An unknown or unfinished conversion is copied as written, and a conversion
 * without an argument produces nothing. Only the first such problem in a call is printed to
 * standard error.
 */
#include "platform/foundation/LocalizedFormat.hpp"

#include <cstdio>
#include <optional>

namespace platform::foundation {
namespace {

std::string text(const FormatArgument& argument) {
  if (const auto* s = std::get_if<std::string>(&argument)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&argument)) return std::to_string(*i);
  // Neither a string nor a signed number, so the variant holds the unsigned one.
  return std::to_string(std::get<std::uint64_t>(argument));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string formatLocalized(std::string_view format, const std::vector<FormatArgument>& arguments) {
  std::string out;
  std::size_t next = 0;  // the next argument of a conversion without position
  bool complained = false;
  auto complain = [&](const std::string& what) {
    // Only the first problem of each call is printed.
    if (complained) return;
    complained = true;
    std::fprintf(stderr, "Format: %s in \"%.*s\"\n", what.c_str(), static_cast<int>(format.size()),
                 format.data());
  };
  std::size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    std::size_t start = i++;
    if (i < format.size() && format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // An optional position "n$".
    std::size_t digits = i;
    while (digits < format.size() && isDigit(format[digits])) ++digits;
    std::optional<std::size_t> position;
    if (digits > i && digits < format.size() && format[digits] == '$') {
      std::size_t n = 0;
      // Accumulation stops once n reaches 1000, so n stays below 10000 and cannot overflow:
      // "%99999$@" gives 9999, which is then reported as missing.
      for (std::size_t k = i; k < digits && n < 1000; ++k) n = n * 10 + (format[k] - '0');
      position = n;
      i = digits + 1;
    }
    // Length modifiers, then the conversion.
    while (i < format.size() && (format[i] == 'l' || format[i] == 'q' || format[i] == 'z')) ++i;
    // Only @, d, i, u and U are accepted; a lone "%" at the end of the text also lands here and is
    // copied as "%".
    if (i >= format.size() || std::string_view("@diuU").find(format[i]) == std::string_view::npos) {
      std::size_t end = i < format.size() ? i + 1 : i;
      complain("unknown conversion \"" + std::string(format.substr(start, end - start)) + "\"");
      out.append(format.substr(start, end - start));
      i = end;
      continue;
    }
    ++i;
    // "%2$@" takes arguments[1]; "%0$@" maps to arguments.size(), which is always out of range and
    // so reported. Positional conversions do not advance `next`.
    std::size_t index = position ? (*position == 0 ? arguments.size() : *position - 1) : next++;
    if (index >= arguments.size()) {
      complain("no argument for \"" + std::string(format.substr(start, i - start)) + "\"");
      continue;
    }
    out += text(arguments[index]);
  }
  return out;
}

}  // namespace platform::foundation
