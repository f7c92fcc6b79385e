// Makes a file system on a file with the system's formatters (mkntfs from
// ntfs-3g, mkfs.exfat from exfatprogs) and fills it from a folder by mounting
// it through a loop device.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/core/Result.hpp"

namespace tools::hdiutil {

enum class FileSystemKind;

// The absolute path of a system program, searched in the sbin and bin folders.
platform::Result<std::filesystem::path> findProgram(const std::string& name);

// hiddenSectors: where the file system will sit on its disk (NTFS records it).
platform::Result<void> makeFileSystem(const std::filesystem::path& file, FileSystemKind kind,
                                      const std::string& volumeName, std::uint64_t hiddenSectors);

// Copies the folder's contents into the root of the file system in the file.
// progress gets the fraction of bytes copied, 0...1.
platform::Result<void> fillFileSystem(const std::filesystem::path& file, FileSystemKind kind,
                                      const std::filesystem::path& folder,
                                      const std::function<void(double)>& progress);

// Copies the file's data regions (holes stay holes) into target at offset.
platform::Result<void> spliceInto(const std::filesystem::path& source,
                                  const std::filesystem::path& target, std::uint64_t offset);

}  // namespace tools::hdiutil
