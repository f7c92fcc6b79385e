// The application's only way to the disk-image tool: runs hdiutil with the
// argument vector of each verb (attach, create, detach, isencrypted,
// imageinfo, udifderez), feeds it a password on standard input when one is
// given, sorts its standard output (see HdiutilOutputReader) and parses the
// property list it prints. Also answers whether an image is in use, from the
// disk controller's known disks.
//
// Which hdiutil runs: the shared controller uses installedToolPath(), the
// program installed beside the application in its bundle
// (Quellon_Pro.app/Contents/MacOS/hdiutil); setToolPath() points it at
// another one, as tests do with the build tree's program
// (tools/hdiutil/HdiutilPath.hpp).
//
// Every verb runs synchronously on the caller's thread and returns after the
// tool has exited. The delegate hears of output, progress and standard-error
// text on that thread while the tool runs, each as it arrives (error chunks
// that are not well-formed UTF-8 are skipped); a delegate that touches the
// interface moves to the main thread itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/images/DiskImageControllerDelegate.hpp"
#include "platform/plist/Value.hpp"

namespace app::images {

class DiskImage;

// Set of disk images by their equality and hash (the image's URL).
struct DiskImagePtrHash {
  std::size_t operator()(const std::shared_ptr<DiskImage>& image) const;
};
struct DiskImagePtrEqual {
  bool operator()(const std::shared_ptr<DiskImage>& a, const std::shared_ptr<DiskImage>& b) const;
};
using DiskImageSet =
    std::unordered_set<std::shared_ptr<DiskImage>, DiskImagePtrHash, DiskImagePtrEqual>;

class DiskImageController {
 public:
  // What one run of the tool gave.
  struct RunResult {
    std::optional<platform::plist::Value> output;  // the parsed property list
    std::vector<std::string> errorLines;
    std::int32_t status = 0;  // the termination status; -1 when no process could be started
  };
  // Attach and detach; the query verbs give the dictionary alone. A status of
  // -1 means the verb refused to run (its precondition failed).
  struct DictionaryResult {
    std::int32_t status = 0;
    std::optional<platform::plist::Dictionary> dictionary;
  };
  // The create verbs: the created paths on success, the error lines on failure.
  struct ListResult {
    std::int32_t status = 0;
    std::optional<std::vector<std::string>> list;
  };

  // The one instance of the application (made on first use, with no delegate
  // and installedToolPath()).
  static DiskImageController& shared();
  // The program installed beside the application: Contents/MacOS/hdiutil of
  // the main bundle.
  static std::filesystem::path installedToolPath();

  explicit DiskImageController(std::filesystem::path toolPath = installedToolPath());
  DiskImageController(const DiskImageController&) = delete;
  DiskImageController& operator=(const DiskImageController&) = delete;

  std::filesystem::path toolPath() const;
  void setToolPath(std::filesystem::path toolPath);

  // Held weakly: a delegate that has gone away is the same as none. Read
  // once per run, before the tool starts.
  std::shared_ptr<DiskImageControllerDelegate> delegate() const;
  void setDelegate(std::weak_ptr<DiskImageControllerDelegate> delegate);

  // The images known to the process, and the first of them with this URL.
  DiskImageSet knownDiskImages() const;
  std::shared_ptr<DiskImage> findDiskImage(const platform::plist::Url& url) const;

  // Whether an attached image's whole disk or one of its partitions is open
  // (mounted); false when no known disk-image disk carries the URL. Starts
  // no process.
  bool isImageInUse(const platform::plist::Url& url) const;

  DictionaryResult attachImage(const platform::plist::Url& imageURL,
                               const std::optional<std::vector<std::string>>& arguments = {},
                               const std::optional<std::string>& password = {}) const;
  ListResult createImageFromFolder(const platform::plist::Url& targetURL,
                                   const std::optional<std::vector<std::string>>& arguments,
                                   const platform::plist::Url& sourceFolderURL,
                                   const std::optional<std::string>& password = {}) const;
  ListResult createImage(const platform::plist::Url& targetURL,
                         const std::optional<std::vector<std::string>>& arguments,
                         const std::optional<std::string>& password = {}) const;
  DictionaryResult detachImage(const std::string& path, bool force) const;
  std::optional<platform::plist::Dictionary> encryptionInfo(
      const platform::plist::Url& imageURL) const;
  std::optional<platform::plist::Dictionary> imageInfo(const platform::plist::Url& imageURL) const;
  std::optional<platform::plist::Dictionary> imageResources(
      const platform::plist::Url& imageURL) const;

  // Runs the tool with this argument vector; with a password, "-stdinpass"
  // is added (once) and the password's bytes are the tool's standard input.
  RunResult runHdiutil(std::vector<std::string> arguments,
                       const std::optional<std::string>& password = {}) const;

 private:
  // The file exists and its type identifier is a disk image's.
  static bool passesImageFileTest(const platform::plist::Url& url);
  // encryptionInfo says, as a Boolean, that the image is not encrypted.
  bool isKnownUnencrypted(const platform::plist::Url& url) const;
  // Writes the "stdErr: " and "exitCode: " lines of a failed run.
  static void reportFailure(const RunResult& result);

  mutable std::mutex mutex_;
  std::filesystem::path toolPath_;
  std::weak_ptr<DiskImageControllerDelegate> delegate_;
};

}  // namespace app::images
