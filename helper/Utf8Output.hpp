// Decodes a program's output as NSString initWithData:encoding:UTF8 does:
// the text when the bytes are well-formed UTF-8, else no string.
#pragma once

#include <optional>
#include <string>

namespace helper {

std::optional<std::string> decodeUtf8Output(std::string bytes);

}  // namespace helper
