// The stand-in for ByteCountFormatter in its file style: decimal units
// (1 KB = 1000 bytes), "Zero KB", "1 byte", "999 bytes", whole kilobytes,
// megabytes with one decimal, larger units with two; trailing zeros dropped.
#pragma once

#include <cstdint>
#include <string>

namespace platform::foundation {

std::string fileByteCountString(std::int64_t bytes);

}  // namespace platform::foundation
