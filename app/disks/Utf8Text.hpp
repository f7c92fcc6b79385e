// Checks that bytes are well-formed UTF-8 before they are handed on as text.
#pragma once

#include <string_view>

namespace utf8text {

// True for well-formed UTF-8 (shortest forms, no surrogates, at most
// U+10FFFF). NUL characters are text like any other.
bool isValid(std::string_view bytes);

}  // namespace utf8text
