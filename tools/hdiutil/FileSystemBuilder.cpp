/*
 * Runs the external tools that format and fill image files, and copies bytes between files.
 * makeFileSystem formats a file with mkntfs or mkfs.exfat located by findProgram. fillFileSystem
 * attaches the file to a loop device, mounts it (through udisks2 when not root, with the FUSE
 * mounter when root) and copies the folder in with copyTree. It always tries to unmount and detach
 * afterwards, keeping the first error. spliceInto writes a formatted volume file into the image at
 * the partition's offset, copying only the data regions the kernel reports.
 */
#include "tools/hdiutil/FileSystemBuilder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/core/UniqueFd.hpp"
#include "platform/diskarb/udisks2/FilesystemMount.hpp"
#include "platform/foundation/Task.hpp"
#include "tools/hdiutil/Create.hpp"
#include "tools/hdiutil/LoopDevice.hpp"
#include "tools/hdiutil/MountTable.hpp"

namespace tools::hdiutil {
namespace fs = std::filesystem;
namespace {

platform::Error errnoError(const std::string& what, int error) {
  return platform::Error(what + ": " + std::strerror(error), error);
}

// The last non-empty line a failed tool printed, for a one-line message.
std::string lastLine(const std::string& text) {
  // Trailing CR, LF and spaces are skipped: "a\nerror: x\n\n" gives "error: x". Text of only those
  // characters gives "".
  std::size_t end = text.find_last_not_of("\r\n ");
  if (end == std::string::npos) return {};
  std::size_t start = text.find_last_of('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, end - start + 1);
}

// A missing program returns findProgram's error unchanged; a Task that cannot run keeps its own
// code; a non-zero exit becomes EIO with the tool's last line.
platform::Result<void> runTool(const std::string& name, std::vector<std::string> arguments) {
  auto program = findProgram(name);
  if (!program) return program.error();
  platform::foundation::Task task;
  task.executablePath = *program;
  task.arguments = std::move(arguments);
  auto output = task.run();
  if (!output) return platform::Error(name + ": " + output.error().message, output.error().code);
  if (!output->succeeded()) {
    std::string detail = lastLine(output->standardError);
    if (detail.empty()) detail = lastLine(output->standardOutput);
    return platform::Error(name + " failed" + (detail.empty() ? "" : ": " + detail), EIO);
  }
  return {};
}

using platform::UniqueFd;

// pwrite at an explicit offset, so the descriptor's file position is never used. It returns false
// on an error or a zero-byte write.
bool writeAll(int fd, const char* data, std::size_t length, off_t offset) {
  while (length > 0) {
    const ssize_t wrote = ::pwrite(fd, data, length, offset);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data += wrote;
    length -= static_cast<std::size_t>(wrote);
    offset += wrote;
  }
  return true;
}

// Copies the folder tree under destination, reporting bytes done.
platform::Result<void> copyTree(const fs::path& folder, const fs::path& destination,
                                const std::function<void(double)>& progress) {
  std::error_code ec;
  // The first pass only totals the sizes of regular files that are not links, as the denominator
  // for progress.
  std::uintmax_t total = 0;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += it->file_size(ec);
  }
  if (ec) return platform::Error("cannot read " + folder.string() + ": " + ec.message());

  std::uintmax_t done = 0;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator yields a directory before its contents, so create_directory runs before any
    // file is copied into it.
    const fs::path relative = fs::relative(it->path(), folder, ec);
    if (ec) break;
    const fs::path target = destination / relative;
    // symlink_status, so links are copied as links rather than followed.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(status)) {
      fs::copy_symlink(it->path(), target, ec);
    } else if (fs::is_directory(status)) {
      fs::create_directory(target, ec);
    } else if (fs::is_regular_file(status)) {
      fs::copy_file(it->path(), target, ec);
      if (!ec) done += it->file_size(ec);
      // When total is 0 (only empty files), nothing is reported until the final 1.0.
      if (total > 0) progress(static_cast<double>(done) / static_cast<double>(total));
    } else {
      // Sockets, FIFOs and device files stop the copy with an error.
      return platform::Error("cannot copy " + it->path().string() +
                             ": only files, folders and links can go into an image");
    }
    if (ec) {
      return platform::Error("cannot copy " + it->path().string() + ": " + ec.message(),
                             ec.value());
    }
  }
  if (ec) return platform::Error("cannot read " + folder.string() + ": " + ec.message());
  progress(1.0);
  return {};
}

}  // namespace

platform::Result<fs::path> findProgram(const std::string& name) {
  // The first executable match in this fixed order wins; PATH is not consulted.
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return platform::Error(name + " is not installed", ENOENT);
}

platform::Result<void> makeFileSystem(const fs::path& file, FileSystemKind kind,
                                      const std::string& volumeName, std::uint64_t hiddenSectors) {
  switch (kind) {
    case FileSystemKind::Ntfs:
      // -F: the target is a file; -Q: no zeroing of the whole volume.
      return runTool("mkntfs", {"-F", "-Q", "-L", volumeName, "-p", std::to_string(hiddenSectors),
                                file.string()});
    case FileSystemKind::Exfat:
      return runTool("mkfs.exfat", {"-L", volumeName, file.string()});
    case FileSystemKind::None:
      break;
  }
  return {};
}

namespace {

// For a user who is not root: udisks2 mounts the loop device that the same
// user set up (the FUSE drivers do not let such a user mount a device).
platform::Result<void> fillThroughUdisks2(const std::string& device, const fs::path& folder,
                                          const std::function<void(double)>& progress) {
  namespace udisks2 = platform::diskarb::udisks2;
  // The mount point is whatever udisks2 picks, waiting up to ten seconds.
  auto mountPoint = udisks2::mountFilesystem(device, std::chrono::seconds(10));
  if (!mountPoint) {
    return platform::Error("cannot fill the image: " + mountPoint.error().message,
                           mountPoint.error().code);
  }
  platform::Result<void> result = copyTree(folder, *mountPoint, progress);
  // The unmount is tried even after a failed copy; the copy's error takes precedence over the
  // unmount's.
  auto unmounted = udisks2::unmountFilesystem(device);
  if (result && !unmounted) {
    result = platform::Error("cannot finish the image: " + unmounted.error().message, EIO);
  }
  return result;
}

}  // namespace

platform::Result<void> fillFileSystem(const fs::path& file, FileSystemKind kind,
                                      const fs::path& folder,
                                      const std::function<void(double)>& progress) {
  if (::geteuid() != 0) {
    // The work file or image gets a loop device of its own for the fill, separate from any attach.
    auto device = attachLoop(file, LoopOptions{false, false, 0, 0});
    if (!device) return device.error();
    platform::Result<void> result = fillThroughUdisks2(*device, folder, progress);
    auto detached = detachLoop(*device);
    // A detach error is reported only when the fill itself succeeded.
    if (result && !detached) result = detached;
    return result;
  }
  // Every kind other than Ntfs uses the exFAT FUSE mounter.
  const std::string mounter = kind == FileSystemKind::Ntfs ? "ntfs-3g" : "mount.exfat-fuse";
  auto mountProgram = findProgram(mounter);
  if (!mountProgram) {
    return platform::Error("cannot fill the image: " + mountProgram.error().message,
                           mountProgram.error().code);
  }
  // Mounted through a block device, the FUSE file system is of the fuseblk
  // kind, whose unmount waits until every write has reached the device.
  auto device = attachLoop(file, LoopOptions{false, false, 0, 0});
  if (!device) return device.error();

  // mkdtemp replaces the X's, giving a fresh empty folder under the temporary directory.
  std::string mountTemplate = (fs::temp_directory_path() / "hdiutil-fill-XXXXXX").string();
  const char* mountDir = ::mkdtemp(mountTemplate.data());
  if (!mountDir) {
    const int error = errno;
    (void)detachLoop(*device);
    return errnoError("cannot make a mount folder", error);
  }
  const std::string mountPoint = mountDir;

  // The mounter gets the loop device and the folder; the copy runs only when it succeeded.
  platform::Result<void> result = runTool(mounter, {*device, mountPoint});
  if (result) {
    result = copyTree(folder, mountPoint, progress);
    auto unmounted = unmount(mountPoint, false);
    if (result && !unmounted) result = unmounted;
    // When the normal unmount fails, a forced one follows so the loop device can still be
    // detached; the first unmount's error is the one kept.
    if (!unmounted) (void)unmount(mountPoint, true);
  }
  std::error_code ec;
  // The mount folder and loop device are removed on every path, errors from the folder removal
  // ignored.
  fs::remove(mountPoint, ec);
  auto detached = detachLoop(*device);
  if (result && !detached) result = detached;
  return result;
}

platform::Result<void> spliceInto(const fs::path& source, const fs::path& target,
                                  std::uint64_t offset) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return errnoError(source.string(), errno);
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
  if (!out.valid()) return errnoError(target.string(), errno);
  // end is the source file's size and bounds the copy.
  const off_t end = ::lseek(in.get(), 0, SEEK_END);
  if (end < 0) return errnoError(source.string(), errno);

  std::vector<char> buffer(1 << 20);
  off_t position = 0;
  while (position < end) {
    // ENXIO means no data at or after position; those bytes of the image are left as created,
    // which ftruncate makes read as zeros.
    off_t dataStart = ::lseek(in.get(), position, SEEK_DATA);
    if (dataStart < 0) {
      if (errno == ENXIO) break;  // only a hole remains
      // On other errors, such as no hole support, the copy starts at position, and dataEnd falls
      // back to the end of the file.
      dataStart = position;       // no hole support: copy everything
    }
    off_t dataEnd = ::lseek(in.get(), dataStart, SEEK_HOLE);
    if (dataEnd < 0) dataEnd = end;
    for (off_t at = dataStart; at < dataEnd;) {
      const std::size_t want = static_cast<std::size_t>(
          std::min<off_t>(dataEnd - at, static_cast<off_t>(buffer.size())));
      const ssize_t got = ::pread(in.get(), buffer.data(), want, at);
      if (got < 0 && errno == EINTR) continue;
      // A zero-byte read, meaning the source ended early, is reported as EIO.
      if (got <= 0) return errnoError("cannot read " + source.string(), got < 0 ? errno : EIO);
      if (!writeAll(out.get(), buffer.data(), static_cast<std::size_t>(got),
                    static_cast<off_t>(offset) + at)) {
        return errnoError("cannot write " + target.string(), errno);
      }
      at += got;
    }
    position = dataEnd;
  }
  // fsync makes a failure to reach the disk an error here rather than a silent loss.
  if (::fsync(out.get()) != 0) return errnoError("cannot write " + target.string(), errno);
  return {};
}

}  // namespace tools::hdiutil
