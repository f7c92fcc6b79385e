/*
 * Formats a signed byte count in decimal units. The unit is chosen by rounding at that unit's
 * precision before comparing with 1000, and trailing zeros are trimmed after formatting.
 */
#include "platform/foundation/ByteCountFormatter.hpp"

#include <cmath>
#include <cstdio>

namespace platform::foundation {

std::string fileByteCountString(std::int64_t bytes) {
  if (bytes == 0) return "Zero KB";
  std::string sign = bytes < 0 ? "-" : "";
  // The magnitude as a double is exact enough for two decimals of any unit.
  long double magnitude = bytes < 0 ? -static_cast<long double>(bytes) : bytes;
  if (magnitude < 1000) {
    auto whole = static_cast<long long>(magnitude);
    return sign + std::to_string(whole) + (whole == 1 ? " byte" : " bytes");
  }
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  static const int kDecimals[] = {0, 1, 2, 2, 2, 2};
  std::size_t unit = 0;
  long double value = magnitude / 1000;
  for (;;) {
    long double scale = std::pow(10.0L, kDecimals[unit]);
    long double rounded = std::round(value * scale) / scale;
    // For 999,999 bytes, 999.999 KB rounds to 1000, so the loop moves on to 0.999999 MB. That
    // rounds to 1.0, prints as "1.0" and is trimmed to "1 MB". EB is the last unit and takes any
    // value.
    if (rounded < 1000 || unit + 1 == std::size(kUnits)) {
      value = rounded;
      break;
    }
    value /= 1000;
    ++unit;
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*Lf", kDecimals[unit], value);
  std::string number = buffer;
  // Only numbers with a decimal point are trimmed, so "100" keeps its zeros.
  if (number.find('.') != std::string::npos) {
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
  }
  return sign + number + " " + kUnits[unit];
}

}  // namespace platform::foundation
