// Type identifiers of disk-image files: what the image-file test reads as a
// file's type. Decided by the file's content where its first and last
// sectors say what it is, else by its extension; disk images get identifiers
// that begin with "com.apple.disk-image".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/Result.hpp"

namespace app::images {

namespace DiskImageTypes {

inline constexpr std::string_view kDiskImagePrefix = "com.apple.disk-image";
inline constexpr std::string_view kRawImage = "com.apple.disk-image-raw";
inline constexpr std::string_view kIsoImage = "com.apple.disk-image-iso";
inline constexpr std::string_view kUdifImage = "com.apple.disk-image-udif";
inline constexpr std::string_view kData = "public.data";
inline constexpr std::string_view kFolder = "public.folder";

// Bytes of the file's start that identification looks at (the ISO 9660
// volume descriptor sits at byte 32769).
inline constexpr std::size_t kHeadBytes = 34816;
inline constexpr std::size_t kTailBytes = 512;

// head: up to kHeadBytes from the start; tail: the last kTailBytes (or less
// for a short file); size: the file's length; extension without the dot.
std::string typeIdentifier(std::string_view extension, std::string_view head, std::string_view tail,
                           std::uint64_t size);

// Reads what typeIdentifier needs from the file. An error when the file
// cannot be read (missing, no permission).
platform::Result<std::string> typeIdentifierOfFile(const std::filesystem::path& path);

bool isDiskImageType(std::string_view identifier);

}  // namespace DiskImageTypes

}  // namespace app::images
