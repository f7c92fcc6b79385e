/*
 * Parses a size string into a byte count. An optional trailing unit letter is stripped to choose a
 * multiplier, then decimal digits with an optional fraction are read. The fraction's share is
 * scaled and rounded up, and the total is rounded up to a multiple of 512. Every multiplication
 * and addition is checked against the 64-bit maximum before it is done.
 */
#include "tools/hdiutil/Size.hpp"

#include <cctype>
#include <limits>
#include <string>

namespace tools::hdiutil {

platform::Result<std::uint64_t> parseSize(std::string_view text) {
  // Built before any check, so error messages show the input as given, even after the unit is
  // stripped.
  const std::string quoted = "\"" + std::string(text) + "\"";
  if (text.empty()) return platform::Error("empty size");

  std::uint64_t multiplier = 1;
  // Units are case-insensitive; a trailing non-letter such as a digit leaves the multiplier at 1,
  // meaning bytes.
  const char last = static_cast<char>(std::tolower(static_cast<unsigned char>(text.back())));
  if (std::isalpha(static_cast<unsigned char>(last))) {
    switch (last) {
      case 'b':
        multiplier = kSectorSize;
        break;
      case 'k':
        multiplier = 1ULL << 10;
        break;
      case 'm':
        multiplier = 1ULL << 20;
        break;
      case 'g':
        multiplier = 1ULL << 30;
        break;
      case 't':
        multiplier = 1ULL << 40;
        break;
      case 'p':
        multiplier = 1ULL << 50;
        break;
      case 'e':
        multiplier = 1ULL << 60;
        break;
      default:
        return platform::Error("bad size " + quoted + ": unknown unit");
    }
    text.remove_suffix(1);
  }

  // Whole part and optional fraction, digits only (no sign, no spaces).
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0;
  std::uint64_t fractionScale = 1;
  bool seenDigit = false;
  bool inFraction = false;
  for (char c : text) {
    // Only the first dot starts the fraction; a second dot fails the digit check below and is an
    // error.
    if (c == '.' && !inFraction) {
      inFraction = true;
      continue;
    }
    if (c < '0' || c > '9') return platform::Error("bad size " + quoted);
    seenDigit = true;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (inFraction) {
      // For example, "1.1234567" keeps 123456 with a scale of 10^6.
      if (fractionScale < 1'000'000ULL) {  // digits past the sixth are dropped
        fraction = fraction * 10 + digit;
        fractionScale *= 10;
      }
    } else {
      // Rejects the digit when whole * 10 + digit would exceed 2^64 - 1.
      if (whole > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        return platform::Error("bad size " + quoted + ": too large");
      }
      whole = whole * 10 + digit;
    }
  }
  // Catches "." and a bare unit such as "k", which leave no digits.
  if (!seenDigit) return platform::Error("bad size " + quoted);

  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  if (whole > max / multiplier) return platform::Error("bad size " + quoted + ": too large");
  std::uint64_t bytes = whole * multiplier;
  // The fraction's share, rounded up: fraction * multiplier / scale.
  // Split so that nothing overflows: fraction < fractionScale <= 10^6.
  const std::uint64_t extra =
      (multiplier / fractionScale) * fraction +
      ((multiplier % fractionScale) * fraction + fractionScale - 1) / fractionScale;
  // For example, "1.5k": whole 1 gives 1024, and fraction 5 over scale 10 adds (1024/10)*5 +
  // ((1024%10)*5+9)/10 = 510 + 2 = 512, so the total is 1536.
  if (extra > max - bytes) return platform::Error("bad size " + quoted + ": too large");
  bytes += extra;
  // A zero whole part and zero fraction, as in "0" or "0.0k", end here.
  if (bytes == 0) return platform::Error("bad size " + quoted + ": must be above zero");

  // For example, "1000" gives a remainder of 488 and is raised by 24 to 1024.
  const std::uint64_t remainder = bytes % kSectorSize;
  if (remainder != 0) {
    if (bytes > max - (kSectorSize - remainder)) {
      return platform::Error("bad size " + quoted + ": too large");
    }
    bytes += kSectorSize - remainder;
  }
  return bytes;
}

}  // namespace tools::hdiutil
