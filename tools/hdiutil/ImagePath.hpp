// The image argument of a verb: a plain path or a file URL ("file:///...",
// percent-encoded), as callers pass the URL's absolute string.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/core/Result.hpp"

namespace tools::hdiutil {

platform::Result<std::filesystem::path> pathFromArgument(std::string_view argument);

}  // namespace tools::hdiutil
