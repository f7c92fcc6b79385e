/*
 * Checks UTF-8 by lead-byte ranges. Each lead byte fixes the sequence length and the allowed range
 * of its second byte, and that range alone rules out overlong forms, surrogates and code points
 * above U+10FFFF. Every later continuation byte only needs to lie in 80–BF.
 */
#include "app/disks/Utf8Text.hpp"

#include <cstdint>

namespace utf8text {

bool isValid(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;  // bounds of the second byte
    std::uint8_t high = 0xBF;
    // C0 and C1 are refused as leads because they could only start overlong two-byte forms; F5–FF
    // fall through to the final else.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // no overlong forms
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    // This check also guards the read of the second byte. Lead F0 at i = n − 2 needs four bytes
    // but only two remain, so the text fails.
    if (i + length > n) return false;
    const auto second = static_cast<std::uint8_t>(bytes[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(bytes[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace utf8text
