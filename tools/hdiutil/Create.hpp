// The "create" verb: a raw image of a given size, optionally with one
// partition, an NTFS or exFAT file system and the contents of a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/Result.hpp"
#include "tools/hdiutil/Arguments.hpp"
#include "tools/hdiutil/Layout.hpp"
#include "tools/hdiutil/Progress.hpp"

namespace tools::hdiutil {

enum class FileSystemKind { None, Ntfs, Exfat };

struct CreateRequest {
  std::filesystem::path target;
  std::optional<std::uint64_t> size;  // absent: computed from the source folder
  FileSystemKind fileSystem = FileSystemKind::None;
  std::string volumeName;
  Layout layout = Layout::None;
  std::optional<std::filesystem::path> sourceFolder;
  bool overwrite = false;
};

// Checks the options of a "create" command and fills in the defaults: a
// source folder implies NTFS and names the volume after the folder; a file
// system implies a GPT layout; the volume name defaults to "untitled".
platform::Result<CreateRequest> createRequestFrom(const Command& command);

platform::Result<FileSystemKind> parseFileSystem(const std::string& text);

// exFAT volume labels hold at most 11 UTF-16 code units.
inline constexpr std::size_t kExfatLabelUnits = 11;
// The longest prefix of the UTF-8 text, in whole characters, that fits.
std::string truncateToUtf16Units(const std::string& text, std::size_t maxUnits);

// Bytes an image needs to hold the folder's files, with room for the file
// system's own structures; whole MiB.
platform::Result<std::uint64_t> sizeForFolder(const std::filesystem::path& folder);

// Makes the image. On failure nothing is left behind.
platform::Result<void> createImage(const CreateRequest& request, Progress& progress);

}  // namespace tools::hdiutil
