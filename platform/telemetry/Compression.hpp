// zlib compression of telemetry batches (the "deflate" content coding of
// HTTP: a zlib stream).
#pragma once

#include <string>
#include <string_view>

#include "platform/core/Result.hpp"

namespace platform::telemetry {

Result<std::string> zlibCompress(std::string_view data);
// The reverse, for readers of the batches; refuses output over `maximumSize`.
Result<std::string> zlibDecompress(std::string_view data, std::size_t maximumSize = 64 << 20);

}  // namespace platform::telemetry
