// Builds test images without privileges: a partition table written by
// sfdisk, file systems made by mkntfs and mkfs.exfat in files of their own
// and copied into place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/Result.hpp"

namespace hdiutil_test {

inline constexpr std::uint64_t kImageBytes = 48ULL << 20;
inline constexpr std::uint64_t kFirstStart = 2048;     // sectors
inline constexpr std::uint64_t kFirstLength = 40960;   // 20 MiB, NTFS "NTFSVOL"
inline constexpr std::uint64_t kSecondStart = 43008;   // sectors
inline constexpr std::uint64_t kSecondLength = 32768;  // 16 MiB, exFAT "EXVOL"

// scheme: "gpt" or "dos".
platform::Result<void> makeTwoPartitionImage(const std::filesystem::path& image,
                                             const std::string& scheme);

// A file holding only an NTFS volume labelled "BARE".
platform::Result<void> makeBareNtfsImage(const std::filesystem::path& image);

// A file that starts with a LUKS1 header (what libblkid recognises).
platform::Result<void> makeLuksHeaderImage(const std::filesystem::path& image);

// Runs a program (found in the sbin/bin folders) and fails with its error
// output when it fails.
platform::Result<std::string> run(const std::string& program, std::vector<std::string> arguments,
                                  const std::string& input = {});

}  // namespace hdiutil_test
