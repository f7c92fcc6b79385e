// UTF-8 decoding that never reads past the text and rejects overlong forms,
// surrogates and code points above U+10FFFF.
#include "platform/plist/Utf8.hpp"

namespace platform::plist::detail {

char32_t decodeUtf8(std::string_view text, std::size_t& i, bool& valid) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  auto invalid = [&]() -> char32_t {
    valid = false;
    ++i;
    return 0xFFFD;
  };
  const unsigned char b0 = byte(i);
  std::size_t length = 0;
  char32_t cp = 0;
  // A lead byte of 110xxxxx starts 2 bytes, 1110xxxx starts 3, and 11110xxx starts 4. A stray
  // continuation byte, or 0xF8 and above, is invalid.
  if (b0 < 0x80) {
    length = 1;
    cp = b0;
  } else if ((b0 >> 5) == 0x6) {
    length = 2;
    cp = b0 & 0x1F;
  } else if ((b0 >> 4) == 0xE) {
    length = 3;
    cp = b0 & 0x0F;
  } else if ((b0 >> 3) == 0x1E) {
    length = 4;
    cp = b0 & 0x07;
  } else {
    return invalid();
  }
  // A sequence cut off by the end of the text is invalid, so bytes past the end are never read.
  if (i + length > text.size()) return invalid();
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return invalid();
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  // kMinimum refuses overlong forms. For example, C0 80 decodes to 0, but a 2-byte form must be at
  // least 0x80.
  if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid();
  i += length;
  return cp;
}

bool isValidText(std::string_view text) {
  bool valid = true;
  for (std::size_t i = 0; i < text.size() && valid;) {
    // Only a real NUL decodes to 0, since an invalid sequence yields U+FFFD and ends the loop by
    // clearing valid.
    if (decodeUtf8(text, i, valid) == 0) return false;
  }
  return valid;
}

}  // namespace platform::plist::detail
