// Writing a verb's result to standard output: an XML property list, or text.
#pragma once

#include <string_view>

#include "platform/core/Result.hpp"
#include "platform/plist/Value.hpp"

namespace tools::hdiutil {

// The whole document goes out in one write, so a reader gets it in one piece
// as far as the pipe allows.
platform::Result<void> printPlist(const platform::plist::Value& value);
platform::Result<void> printText(std::string_view text);

}  // namespace tools::hdiutil
