// The file manager's free space of a volume (the system free size attribute):
// statvfs of any path on the volume.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform::foundation {

// The bytes an unprivileged user may still write on the volume holding
// `path`; none when the path cannot be examined.
std::optional<std::uint64_t> freeSpaceOfVolume(const std::filesystem::path& path);

}  // namespace platform::foundation
