/*
 * Asks statvfs about any path on a volume and reports that volume's free bytes, or no value when
 * the call fails.
 */
#include "platform/foundation/FileSystemFacts.hpp"

#include <sys/statvfs.h>

namespace platform::foundation {

std::optional<std::uint64_t> freeSpaceOfVolume(const std::filesystem::path& path) {
  struct statvfs facts {};
  if (::statvfs(path.c_str(), &facts) != 0) return std::nullopt;
  // Blocks available to unprivileged users times the fragment size; both are widened to 64 bits
  // before multiplying.
  return static_cast<std::uint64_t>(facts.f_bavail) * facts.f_frsize;
}

}  // namespace platform::foundation
