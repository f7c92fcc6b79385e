/*
 * Turns a create command into a CreateRequest with defaults, then builds the image. The steps are:
 * a file extended to the requested or computed size, an optional partition table, and a file
 * system formatted in a separate work file when the image is partitioned. Folder contents are then
 * copied in, and the work file is spliced in at the partition's offset. Cleanup holds every path
 * made so far and deletes them on any early return; only a completed createImage releases it.
 * Progress goes 0, 5, 10, 30, then up to 90 while filling, then 100.
 */
#include "tools/hdiutil/Create.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/hdiutil/FileSystemBuilder.hpp"
#include "tools/hdiutil/ImagePath.hpp"
#include "tools/hdiutil/Size.hpp"

namespace tools::hdiutil {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kMiB = 1ULL << 20;

// Lowers ASCII letters only, so "NTFS", "ExFAT" and "exfat" all match.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Removes what a failed create made, unless the create went through.
class Cleanup {
 public:
  void add(fs::path path) { paths_.push_back(std::move(path)); }
  void release() { paths_.clear(); }
  // Removal errors are ignored; each registered path is removed in the order it was added.
  ~Cleanup() {
    for (const fs::path& path : paths_) {
      std::error_code ec;
      fs::remove(path, ec);
    }
  }

 private:
  std::vector<fs::path> paths_;
};

platform::Error errnoError(const std::string& what, int error) {
  return platform::Error(what + ": " + std::strerror(error), error);
}

}  // namespace

std::string truncateToUtf16Units(const std::string& text, std::size_t maxUnits) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The byte length is read from the lead byte alone; any byte from 0x80 up to 0xDF counts as a
    // two-byte lead.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const std::size_t needed = length == 4 ? 2 : 1;  // outside the BMP: a surrogate pair
    // With maxUnits 11, a four-byte character starting after 10 units needs 2 more, so 12 > 11
    // stops the loop and the result keeps the first 10 units. A sequence cut short at the end of
    // the text is dropped too.
    if (units + needed > maxUnits || i + length > text.size()) break;
    units += needed;
    i += length;
  }
  return text.substr(0, i);
}

platform::Result<FileSystemKind> parseFileSystem(const std::string& text) {
  const std::string name = lower(text);
  if (name == "ntfs") return FileSystemKind::Ntfs;
  if (name == "exfat") return FileSystemKind::Exfat;
  return platform::Error("unsupported file system \"" + text + "\" (use NTFS or ExFAT)");
}

platform::Result<CreateRequest> createRequestFrom(const Command& command) {
  CreateRequest request;
  auto target = pathFromArgument(command.operands.front());
  if (!target) return target.error();
  // Absolute, so that no path handed to a formatter can read as an option.
  request.target = std::filesystem::absolute(*target).lexically_normal();
  request.overwrite = command.has("-ov");

  // value() is present even for an empty value, so a bare -encryption is refused as well.
  if (command.value("-encryption")) {
    return platform::Error("encrypted images cannot be created on this system");
  }
  if (auto size = command.value("-size")) {
    auto bytes = parseSize(*size);
    if (!bytes) return bytes.error();
    request.size = *bytes;
  }
  if (auto folder = command.value("-srcfolder")) {
    auto path = pathFromArgument(*folder);
    if (!path) return path.error();
    std::error_code ec;
    if (!fs::is_directory(*path, ec)) {
      return platform::Error(path->string() + ": not a folder", ENOTDIR);
    }
    request.sourceFolder = *path;
    // Set before -fs is read, so "-srcfolder X -fs ExFAT" still yields exFAT.
    request.fileSystem = FileSystemKind::Ntfs;
  }
  if (auto fsName = command.value("-fs")) {
    auto kind = parseFileSystem(*fsName);
    if (!kind) return kind.error();
    request.fileSystem = *kind;
  }
  // When both are given, the explicit size is used and the folder's size is not computed.
  if (!request.size && !request.sourceFolder) {
    return platform::Error("the image size is missing (-size)");
  }
  // GPT is the default only when a file system is made; -layout overrides it either way.
  request.layout = request.fileSystem == FileSystemKind::None ? Layout::None : Layout::Gpt;
  if (auto layout = command.value("-layout")) {
    auto parsed = parseLayout(*layout);
    if (!parsed) return parsed.error();
    request.layout = *parsed;
  }
  if (auto name = command.value("-volname")) {
    request.volumeName = *name;
  } else if (request.sourceFolder) {
    // For "." the normalized path ends in a separator, so its filename is empty and the fallback
    // takes the parent: "/home/u/." gives "u". For "/" both are empty, and the name becomes
    // "untitled".
    request.volumeName = fs::absolute(*request.sourceFolder).lexically_normal().filename().string();
    if (request.volumeName.empty()) {
      request.volumeName = fs::absolute(*request.sourceFolder).parent_path().filename().string();
    }
  }
  if (request.volumeName.empty()) request.volumeName = "untitled";
  if (!command.value("-volname") && request.fileSystem == FileSystemKind::Exfat) {
    // A name taken from the folder is cut to what exFAT holds; a name given
    // explicitly is left to the formatter to accept or refuse.
    request.volumeName = truncateToUtf16Units(request.volumeName, kExfatLabelUnits);
  }
  return request;
}

platform::Result<std::uint64_t> sizeForFolder(const fs::path& folder) {
  std::error_code ec;
  std::uint64_t bytes = 0;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Every entry, directories included, counts 4096 bytes, and each regular file is rounded up to
    // whole 4096-byte blocks.
    bytes += 4096;  // each entry's record
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
      bytes += (it->file_size(ec) + 4095) / 4096 * 4096;
    }
  }
  if (ec) return platform::Error("cannot read " + folder.string() + ": " + ec.message());
  // Room for the file system's journal, bitmaps and tables, and the partition table.
  const std::uint64_t total = bytes + bytes / 8 + 16 * kMiB;
  return (total + kMiB - 1) / kMiB * kMiB;
}

platform::Result<void> createImage(const CreateRequest& request, Progress& progress) {
  progress.report(0);
  std::uint64_t size = 0;
  if (request.size) {
    size = *request.size;
  } else {
    auto computed = sizeForFolder(*request.sourceFolder);
    if (!computed) return computed.error();
    size = *computed;
  }

  std::error_code ec;
  // symlink_status, so a link at the target is judged as a link and, not being a regular file, is
  // refused.
  const fs::file_status existing = fs::symlink_status(request.target, ec);
  if (fs::exists(existing)) {
    if (!request.overwrite) {
      return platform::Error(request.target.string() + ": the file exists (use -ov to replace it)",
                             EEXIST);
    }
    if (!fs::is_regular_file(existing)) {
      return platform::Error(request.target.string() + ": only a file can be replaced", EEXIST);
    }
    // The old file goes before Cleanup is armed, so a later failure leaves neither the old nor the
    // new image.
    fs::remove(request.target, ec);
    if (ec) return platform::Error(request.target.string() + ": " + ec.message(), ec.value());
  }

  Cleanup cleanup;
  {
    // O_EXCL makes the open fail if something appeared at the path after the removal, rather than
    // writing into it.
    const int fd = ::open(request.target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errnoError(request.target.string(), errno);
    cleanup.add(request.target);
    const int rc = ::ftruncate(fd, static_cast<off_t>(size));
    // errno is saved before close, which could change it.
    const int error = errno;
    ::close(fd);
    if (rc != 0) return errnoError(request.target.string(), error);
  }
  progress.report(5);

  // Without a layout the file system spans the whole image from offset 0 and is formatted in the
  // target itself.
  ByteRange volume{0, size};
  if (request.layout != Layout::None) {
    auto range = writeSinglePartitionTable(request.target, request.layout);
    if (!range) return range.error();
    volume = *range;
  }
  progress.report(10);

  if (request.fileSystem != FileSystemKind::None) {
    // The file system is made in a file of its own, then placed at the
    // partition's offset: the formatters write from the first byte of a file.
    fs::path fsFile = request.target;
    if (request.layout != Layout::None) {
      // The work file lies beside the image and is registered with Cleanup before it is sized, so
      // any failure from here removes it.
      std::string name = request.target.string() + ".volume-XXXXXX";
      const int fd = ::mkstemp(name.data());
      if (fd < 0) return errnoError("cannot make a work file beside the image", errno);
      cleanup.add(name);
      const int rc = ::ftruncate(fd, static_cast<off_t>(volume.length));
      const int error = errno;
      ::close(fd);
      if (rc != 0) return errnoError(name, error);
      fsFile = name;
    }
    auto made =
        makeFileSystem(fsFile, request.fileSystem, request.volumeName, volume.offset / kSectorSize);
    if (!made) return made;
    progress.report(30);

    if (request.sourceFolder) {
      auto filled = fillFileSystem(fsFile, request.fileSystem, *request.sourceFolder,
                                   [&](double fraction) { progress.report(30 + 60 * fraction); });
      if (!filled) return filled;
    }
    progress.report(90);
    if (fsFile != request.target) {
      auto placed = spliceInto(fsFile, request.target, volume.offset);
      if (!placed) return placed;
      fs::remove(fsFile, ec);
    }
  }
  // Reached only when every step succeeded; from here on the destructor deletes nothing.
  cleanup.release();
  progress.report(100);
  return {};
}

}  // namespace tools::hdiutil
