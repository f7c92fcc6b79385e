// Probes an image file with libblkid (file systems, LUKS, the partition list)
// and libfdisk (partition type names). Reads only.
#pragma once

#include <filesystem>

#include "platform/core/Result.hpp"
#include "tools/hdiutil/ImageFacts.hpp"

namespace tools::hdiutil {

// Fails for a missing file, a file that is not a regular file, an empty file,
// and a file that is no disk image (not whole sectors, no ISO, no UDIF).
platform::Result<ImageFacts> probeImage(const std::filesystem::path& path);

}  // namespace tools::hdiutil
