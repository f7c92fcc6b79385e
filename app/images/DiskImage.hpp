// A disk-image file that backs an attached disk: its information and
// resource dictionaries from hdiutil (through DiskImageController::shared()),
// typed getters over them, its partition list, and its links to the live
// disks (the whole disk it is attached as, the partitions' disks).
//
// Nothing here fails loudly: a missing file, a failed hdiutil run, a missing
// key or a value of another type all end as an absent result or false.
// Construction and every getter that has to ask hdiutil run it synchronously
// on the caller's thread. The fields are guarded by the object's lock, which
// is never held while hdiutil runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/images/DiskImagePartition.hpp"
#include "platform/plist/Value.hpp"

namespace app::disks {
class Disk;
}  // namespace app::disks

namespace app::images {

using disks::Disk;
using DiskImagePtr = std::shared_ptr<class DiskImage>;

class DiskImage : public std::enable_shared_from_this<DiskImage> {
 public:
  using Dictionary = platform::plist::Dictionary;
  using Url = platform::plist::Url;
  // An integer, a real or a Boolean, as the dictionary holds it.
  using Number = platform::plist::Value;

  // Stores the URL, then (with a URL) keeps what imageInfo and
  // loadResourcesDictionary give; each may start hdiutil.
  static DiskImagePtr create(std::optional<Url> url);
  // The same without asking hdiutil: every dictionary starts absent.
  static DiskImagePtr createUnloaded(std::optional<Url> url);

  DiskImage(const DiskImage&) = delete;
  DiskImage& operator=(const DiskImage&) = delete;

  // ---- fields ----
  std::optional<Url> url() const;
  void setUrl(std::optional<Url> url);
  // Nothing fills it; it stays absent unless set.
  std::optional<Dictionary> ioDeviceDictionary() const;
  void setIoDeviceDictionary(std::optional<Dictionary> dictionary);
  std::optional<Dictionary> infoDictionary() const;
  void setInfoDictionary(std::optional<Dictionary> dictionary);
  std::optional<Dictionary> resourcesDictionary() const;
  void setResourcesDictionary(std::optional<Dictionary> dictionary);

  // The stored info dictionary, else a fresh imageInfo query (not stored).
  std::optional<Dictionary> loadInfoDictionary() const;
  // The stored resources, else (with a URL, while the image is not in use)
  // a fresh imageResources query (not stored).
  std::optional<Dictionary> loadResourcesDictionary() const;

  // The known whole disk that this image is attached as; null when none.
  std::shared_ptr<Disk> wholeDisk() const;
  // One partition's disk is open (mounted); without a partition list, what
  // the controller's isImageInUse says of the URL.
  bool isInUse() const;
  // The freedesktop icon name of the file type of the URL's extension.
  std::optional<std::string> icon() const;

  // ---- the information dictionary ----
  std::optional<std::string> checksumType() const;
  std::optional<std::string> checksumValue() const;
  std::optional<std::string> className() const;
  std::optional<std::string> format() const;
  std::optional<std::string> formatDescription() const;
  std::optional<std::vector<std::string>> segments() const;
  bool hasOrderedChunks() const;
  bool isAppendable() const;
  std::optional<Number> blockSize() const;
  bool isBurnable() const;
  std::optional<std::string> partitionScheme() const;
  // The entries that have a number, in list order; absent when the list is
  // missing or not a list of dictionaries.
  std::optional<std::vector<DiskImagePartition>> partitions() const;
  bool isChecksummed() const;
  bool isCompressed() const;
  // Computed on first read and kept: "Properties" / "Encrypted" when the
  // info dictionary has "Properties", else what encryptionInfo says.
  bool isEncrypted();
  void setIsEncrypted(bool encrypted);
  bool isKernelCompatible() const;
  bool isPartitioned() const;
  bool hasSoftwareLicenseAgreement() const;
  std::optional<Number> bytesInUse() const;
  std::optional<Number> bytesTotal() const;
  std::optional<Number> bytesWasted() const;
  std::optional<Number> compressedBytes() const;
  std::optional<Number> compressedRatio() const;
  std::optional<Number> sectorCount() const;
  std::optional<Number> totalBytes() const;
  std::optional<Number> totalEmptyBytes() const;
  std::optional<Number> totalNonEmptyBytes() const;

  // Writes "resourcesDict: " and the resources when there are some; gives "".
  std::string resourcesDescription() const;

  // Equal when the URLs are equal (two absent URLs are equal).
  friend bool operator==(const DiskImage& a, const DiskImage& b) { return a.url() == b.url(); }
  // 0 without a URL, else 1 combined with the URL's hash.
  std::size_t hashValue() const;

 private:
  explicit DiskImage(std::optional<Url> url);

  // The value at the end of a key path through the info dictionary; nothing
  // when a level is missing or not a dictionary.
  std::optional<platform::plist::Value> infoValue(
      std::initializer_list<std::string_view> path) const;
  std::optional<std::string> infoText(std::initializer_list<std::string_view> path) const;
  std::optional<Number> infoNumber(std::initializer_list<std::string_view> path) const;
  bool infoFlag(std::initializer_list<std::string_view> path) const;
  bool computeIsEncrypted() const;

  mutable std::mutex mutex_;
  std::optional<Url> url_;
  std::optional<Dictionary> ioDeviceDictionary_;
  std::optional<Dictionary> infoDictionary_;
  std::optional<Dictionary> resourcesDictionary_;
  std::optional<bool> isEncrypted_;  // not yet computed while absent
};

// Builds the DiskImage of an image file (DiskImage::create).
DiskImagePtr makeDiskImage(const platform::plist::Url& url);

}  // namespace app::images
