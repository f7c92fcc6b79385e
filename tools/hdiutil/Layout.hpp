// Writes a partition table with one partition spanning the image, through
// libfdisk: GPT ("GPTSPUD") or MBR ("MBRSPUD"), typed for NTFS and exFAT.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/core/Result.hpp"

namespace tools::hdiutil {

enum class Layout { None, Gpt, Mbr };

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

platform::Result<Layout> parseLayout(const std::string& text);

// Gives the partition's place in the file.
platform::Result<ByteRange> writeSinglePartitionTable(const std::filesystem::path& image,
                                                      Layout layout);

}  // namespace tools::hdiutil
