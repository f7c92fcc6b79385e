// The platform's description text of property-list values, as collection
// descriptions print them (old-style property-list text):
//
//   {
//       key = value;
//       list =     (
//           1,
//           "two words"
//       );
//   }
//
// A nested container starts with its own indentation after the "key = " or
// the item indentation, as the platform prints it.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/plist/Utf8.hpp"
#include "platform/plist/Value.hpp"

namespace platform::plist {

namespace {

// Four spaces per level; negative levels give no indentation.
std::string indent(int level) {
  return std::string(static_cast<std::size_t>(std::max(level, 0)) * 4, ' ');
}

bool isBareCharacter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c == '_' || c == '$' || c == '.' || c == '/' || c == ':' || c == '-';
}

void appendUnicodeEscape(std::string& out, unsigned unit) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\U%04x", unit & 0xFFFF);
  out += buffer;
}

std::string quotedIfNeeded(std::string_view text) {
  // An empty string is never bare, so it prints as "".
  bool bare = !text.empty();
  for (char c : text) bare = bare && isBareCharacter(static_cast<unsigned char>(c));
  if (bare) return std::string(text);

  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    bool valid = true;  // invalid bytes print as U+FFFD
    // decodeUtf8 advances i past the sequence it decodes, so the loop needs no increment.
    char32_t cp = detail::decodeUtf8(text, i, valid);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // Printable ASCII is copied; control characters without a letter escape fall through to \U
        // escapes.
        if (cp >= 0x20 && cp < 0x7F) {
          out += static_cast<char>(cp);
        } else if (cp >= 0x10000) {  // as a UTF-16 surrogate pair
          // For U+1F600, v is 0xF600, giving \Ud83d then \Ude00.
          char32_t v = cp - 0x10000;
          appendUnicodeEscape(out, static_cast<unsigned>(0xD800 + (v >> 10)));
          appendUnicodeEscape(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
        } else {
          // Covers the remaining BMP characters and control codes, e.g. "é" becomes \U00e9.
          appendUnicodeEscape(out, static_cast<unsigned>(cp));
        }
    }
  }
  out += '"';
  return out;
}

std::string realText(double d) {
  char buffer[64];
  // to_chars without a precision gives the shortest text that reads back as the same double, e.g.
  // 0.1 prints as "0.1".
  auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
  return std::string(buffer, result.ptr);
}

// Days since 1970-01-01 to a proleptic Gregorian civil date.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Counts in eras of 146097 days (400 Gregorian years); the shifted day count puts each year's
  // start in March, so the leap day falls last.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next civil year, since the computed year began in March.
  if (m <= 2) ++y;
}

std::string dateText(const Date& date) {
  // Flooring drops fractional seconds and moves negative fractions to the earlier second.
  double unix = std::floor(date.unixTime());
  // Values that are not finite or too large for the civil conversion print as plain reference-date
  // seconds.
  if (!std::isfinite(unix) || std::fabs(unix) > 1e15)
    return realText(date.secondsSinceReferenceDate);
  auto seconds = static_cast<std::int64_t>(unix);
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Keeps the time of day non-negative, e.g. -1 seconds gives day -1 and 86399, that is 1969-12-31
  // 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civilFromDays(days, year, month, day);
  char buffer[64];
  // Dates always print in UTC with a fixed +0000 offset.
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u %02lld:%02lld:%02lld +0000",
                static_cast<long long>(year), month, day, static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return buffer;
}

std::string dataText(const Data& data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "<";
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Groups bytes in fours, e.g. bytes 01 02 03 04 05 print as <01020304 05>.
    if (i > 0 && i % 4 == 0) out += ' ';
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 0x0F];
  }
  out += '>';
  return out;
}

}  // namespace

std::string Value::description(int indentLevel) const {
  switch (type()) {
    case Type::String:
      return quotedIfNeeded(*string());
    case Type::Integer: {
      const auto& i = std::get<Integer>(storage_);
      return i.isUnsigned ? std::to_string(i.unsignedValue()) : std::to_string(i.value);
    }
    case Type::Real:
      return realText(std::get<double>(storage_));
    case Type::Boolean:
      // Booleans print as 1 and 0, like numbers.
      return std::get<bool>(storage_) ? "1" : "0";
    case Type::Date:
      return dateText(*date());
    case Type::Data:
      return dataText(*data());
    case Type::Uuid:
      return uuid()->string();
    case Type::Url:
      return url()->text;
    case Type::Array: {
      std::string out = indent(indentLevel) + "(\n";
      const Array& items = *array();
      for (std::size_t i = 0; i < items.size(); ++i) {
        // Each item gets the item indentation and, when it is a container, its own indentation at
        // the next level, which gives the doubled indent shown above.
        out += indent(indentLevel + 1) + items[i].description(indentLevel + 1);
        out += i + 1 < items.size() ? ",\n" : "\n";
      }
      return out + indent(indentLevel) + ")";
    }
    case Type::Dictionary: {
      std::string out = indent(indentLevel) + "{\n";
      for (const auto& [key, v] : *dictionary()) {
        out += indent(indentLevel + 1) + quotedIfNeeded(key) + " = " +
               v.description(indentLevel + 1) + ";\n";
      }
      return out + indent(indentLevel) + "}";
    }
  }
  // Reached only for a type with no case above.
  return {};
}

}  // namespace platform::plist
