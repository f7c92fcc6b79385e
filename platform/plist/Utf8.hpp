// UTF-8 decoding shared by the description printer and the file writer.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::plist::detail {

// Decodes the UTF-8 sequence at text[i] and advances i past it. An invalid
// sequence yields U+FFFD, advances by one byte and clears `valid`.
char32_t decodeUtf8(std::string_view text, std::size_t& i, bool& valid);

// True when the text is well-formed UTF-8 without NUL characters.
bool isValidText(std::string_view text);

}  // namespace platform::plist::detail
