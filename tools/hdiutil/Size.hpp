// Image sizes as given to "create -size": a number with an optional unit,
// b (512-byte sectors), k, m, g, t, p or e (powers of 1024); no unit: bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/Result.hpp"

namespace tools::hdiutil {

inline constexpr std::uint64_t kSectorSize = 512;

// The size in bytes, rounded up to whole sectors. Zero, negative, malformed
// and overflowing sizes are errors.
platform::Result<std::uint64_t> parseSize(std::string_view text);

}  // namespace tools::hdiutil
