/*
 * DiskImage holds a disk image's URL and three property-list dictionaries (info, resources and IO
 * device) behind one mutex, and reads the image's properties from the info dictionary by key path.
 * create fills the info and resources dictionaries from DiskImageController::shared() at once.
 * createUnloaded leaves them unset, and the load methods then ask the controller on every call
 * until a dictionary is stored. Every typed getter goes through infoValue, which walks nested
 * dictionaries; infoText, infoNumber and infoFlag then check the value's kind and give none or
 * false when it does not match. isEncrypted computes its answer once and caches it.
 */
#include "app/images/DiskImage.hpp"

#include <functional>
#include <utility>

#include "app/console/Console.hpp"
#include "app/images/DiskImageConsole.hpp"
#include "app/images/DiskImageController.hpp"

namespace app::images {

namespace plist = platform::plist;

namespace {

// Booleans count as numbers here, so infoNumber returns a stored true, and equalsOne accepts true
// as 1.
bool isNumber(const plist::Value& value) { return value.isNumber() || value.isBoolean(); }

// A number equal to 1: the integer 1, the real 1.0 or the Boolean true.
bool equalsOne(const plist::Value& value) { return isNumber(value) && value == plist::Value(1); }

}  // namespace

DiskImage::DiskImage(std::optional<Url> url) : url_(std::move(url)) {}

// No controller call: the dictionaries stay unset until they are set or loaded.
DiskImagePtr DiskImage::createUnloaded(std::optional<Url> url) {
  return DiskImagePtr(new DiskImage(std::move(url)));
}

// The info is asked for only when there is a URL. The resources go through
// loadResourcesDictionary, which gives none without a URL or while isInUse() is true, so an image
// in use is created without resources.
DiskImagePtr DiskImage::create(std::optional<Url> url) {
  DiskImagePtr image = createUnloaded(std::move(url));
  if (const auto imageURL = image->url()) {
    if (auto info = DiskImageController::shared().imageInfo(*imageURL)) {
      image->setInfoDictionary(std::move(info));
    }
  }
  if (auto resources = image->loadResourcesDictionary()) {
    image->setResourcesDictionary(std::move(resources));
  }
  return image;
}

DiskImagePtr makeDiskImage(const plist::Url& url) { return DiskImage::create(url); }

std::optional<plist::Url> DiskImage::url() const {
  std::lock_guard lock(mutex_);
  return url_;
}

void DiskImage::setUrl(std::optional<Url> url) {
  std::lock_guard lock(mutex_);
  url_ = std::move(url);
}

std::optional<plist::Dictionary> DiskImage::ioDeviceDictionary() const {
  std::lock_guard lock(mutex_);
  return ioDeviceDictionary_;
}

void DiskImage::setIoDeviceDictionary(std::optional<Dictionary> dictionary) {
  std::lock_guard lock(mutex_);
  ioDeviceDictionary_ = std::move(dictionary);
}

std::optional<plist::Dictionary> DiskImage::infoDictionary() const {
  std::lock_guard lock(mutex_);
  return infoDictionary_;
}

void DiskImage::setInfoDictionary(std::optional<Dictionary> dictionary) {
  std::lock_guard lock(mutex_);
  infoDictionary_ = std::move(dictionary);
}

std::optional<plist::Dictionary> DiskImage::resourcesDictionary() const {
  std::lock_guard lock(mutex_);
  return resourcesDictionary_;
}

void DiskImage::setResourcesDictionary(std::optional<Dictionary> dictionary) {
  std::lock_guard lock(mutex_);
  resourcesDictionary_ = std::move(dictionary);
}

// A stored dictionary wins. Otherwise the controller is asked on each call and its answer is not
// stored, so repeated reads of an unloaded image ask again every time.
std::optional<plist::Dictionary> DiskImage::loadInfoDictionary() const {
  if (auto stored = infoDictionary()) return stored;
  if (const auto imageURL = url()) return DiskImageController::shared().imageInfo(*imageURL);
  return std::nullopt;
}

std::optional<plist::Dictionary> DiskImage::loadResourcesDictionary() const {
  if (auto stored = resourcesDictionary()) return stored;
  const auto imageURL = url();
  if (!imageURL || isInUse()) return std::nullopt;
  return DiskImageController::shared().imageResources(*imageURL);
}

// Example: for {"partitions", "block-size"} the first key finds the partitions dictionary, and
// level becomes that dictionary. The second key finds block-size; value points at it and level
// becomes null, because it is no dictionary. The loop ends and that value is returned. The
// pointers point into the local copy `info`, so they stay valid until the copy of the value is
// made.
std::optional<plist::Value> DiskImage::infoValue(
    std::initializer_list<std::string_view> path) const {
  const auto info = loadInfoDictionary();
  if (!info) return std::nullopt;
  const plist::Dictionary* level = &*info;
  const plist::Value* value = nullptr;
  for (std::string_view key : path) {
    if (level == nullptr) return std::nullopt;  // an intermediate value is no dictionary
    auto it = level->find(key);
    if (it == level->end()) return std::nullopt;
    value = &it->second;
    level = value->dictionary();
  }
  // An empty path never enters the loop, so it gives none rather than the whole dictionary.
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::optional<std::string> DiskImage::infoText(std::initializer_list<std::string_view> path) const {
  const auto value = infoValue(path);
  if (!value || !value->isString()) return std::nullopt;
  return *value->string();
}

std::optional<DiskImage::Number> DiskImage::infoNumber(
    std::initializer_list<std::string_view> path) const {
  auto value = infoValue(path);
  if (!value || !isNumber(*value)) return std::nullopt;
  return value;
}

// True only for a number equal to 1. A missing key, the string "1" and the integer 2 all give
// false.
bool DiskImage::infoFlag(std::initializer_list<std::string_view> path) const {
  const auto value = infoValue(path);
  return value && equalsOne(*value);
}

std::optional<std::string> DiskImage::checksumType() const { return infoText({"Checksum Type"}); }
std::optional<std::string> DiskImage::checksumValue() const { return infoText({"Checksum Value"}); }
std::optional<std::string> DiskImage::className() const { return infoText({"Class Name"}); }
std::optional<std::string> DiskImage::format() const { return infoText({"Format"}); }
std::optional<std::string> DiskImage::formatDescription() const {
  return infoText({"Format Description"});
}

// All or nothing: a single non-string element makes the whole result none, not a shorter list.
std::optional<std::vector<std::string>> DiskImage::segments() const {
  const auto value = infoValue({"Segments"});
  if (!value || value->array() == nullptr) return std::nullopt;
  std::vector<std::string> texts;
  for (const plist::Value& element : *value->array()) {
    if (!element.isString()) return std::nullopt;
    texts.push_back(*element.string());
  }
  return texts;
}

bool DiskImage::hasOrderedChunks() const { return infoFlag({"udif-ordered-chunks"}); }
bool DiskImage::isAppendable() const { return infoFlag({"partitions", "appendable"}); }
std::optional<DiskImage::Number> DiskImage::blockSize() const {
  return infoNumber({"partitions", "block-size"});
}
bool DiskImage::isBurnable() const { return infoFlag({"partitions", "burnable"}); }
std::optional<std::string> DiskImage::partitionScheme() const {
  return infoText({"partitions", "partition-scheme"});
}

// The list must be an array made only of dictionaries, or the result is none. Entries whose
// partition has no number are built and then dropped.
std::optional<std::vector<DiskImagePartition>> DiskImage::partitions() const {
  const auto list = infoValue({"partitions", "partitions"});
  if (!list || list->array() == nullptr) return std::nullopt;
  for (const plist::Value& entry : *list->array()) {
    if (!entry.isDictionary()) return std::nullopt;
  }
  // The partitions refer back to this image; without an owner (an image not
  // held by a shared pointer) they stay unlinked.
  const auto owner = std::const_pointer_cast<DiskImage>(weak_from_this().lock());
  std::vector<DiskImagePartition> partitions;
  for (const plist::Value& entry : *list->array()) {
    DiskImagePartition partition(*entry.dictionary(), owner);
    if (partition.number) partitions.push_back(std::move(partition));
  }
  return partitions;
}

bool DiskImage::isChecksummed() const { return infoFlag({"Properties", "Checksummed"}); }
bool DiskImage::isCompressed() const { return infoFlag({"Properties", "Compressed"}); }

// The cached answer is read under the lock, but it is computed with the lock released, because
// computeIsEncrypted reads the fields through accessors that take the same lock. Two threads may
// both compute the answer; the first one to store it decides.
bool DiskImage::isEncrypted() {
  {
    std::lock_guard lock(mutex_);
    if (isEncrypted_) return *isEncrypted_;
  }
  const bool computed = computeIsEncrypted();
  std::lock_guard lock(mutex_);
  if (!isEncrypted_) isEncrypted_ = computed;  // a write meanwhile wins
  return *isEncrypted_;
}

void DiskImage::setIsEncrypted(bool encrypted) {
  std::lock_guard lock(mutex_);
  isEncrypted_ = encrypted;
}

// When the info has a Properties dictionary, its Encrypted entry alone decides (a missing entry
// gives false) and encryptionInfo is not asked. The controller is asked only when there is no info
// or Properties is no dictionary. There, "encrypted" must be the Boolean true; any other value or
// kind gives false.
bool DiskImage::computeIsEncrypted() const {
  const auto info = loadInfoDictionary();
  if (info) {
    auto properties = info->find("Properties");
    if (properties != info->end() && properties->second.isDictionary()) {
      const plist::Value* encrypted = properties->second.find("Encrypted");
      return encrypted != nullptr && equalsOne(*encrypted);
    }
  }
  const auto imageURL = url();
  if (!imageURL) return false;
  const auto encryption = DiskImageController::shared().encryptionInfo(*imageURL);
  if (!encryption) return false;
  auto it = encryption->find("encrypted");
  if (it == encryption->end()) return false;
  return it->second.boolean().value_or(false);
}

bool DiskImage::isKernelCompatible() const { return infoFlag({"Properties", "Kernel Compatible"}); }
bool DiskImage::isPartitioned() const { return infoFlag({"Properties", "Partitioned"}); }
bool DiskImage::hasSoftwareLicenseAgreement() const {
  return infoFlag({"Properties", "Software License Agreement"});
}

std::optional<DiskImage::Number> DiskImage::bytesInUse() const {
  return infoNumber({"Size Information", "CUDIFEncoding-bytes-in-use"});
}
std::optional<DiskImage::Number> DiskImage::bytesTotal() const {
  return infoNumber({"Size Information", "CUDIFEncoding-bytes-total"});
}
std::optional<DiskImage::Number> DiskImage::bytesWasted() const {
  return infoNumber({"Size Information", "CUDIFEncoding-bytes-wasted"});
}
std::optional<DiskImage::Number> DiskImage::compressedBytes() const {
  return infoNumber({"Size Information", "Compressed Bytes"});
}
std::optional<DiskImage::Number> DiskImage::compressedRatio() const {
  return infoNumber({"Size Information", "Compressed Ratio"});
}
std::optional<DiskImage::Number> DiskImage::sectorCount() const {
  return infoNumber({"Size Information", "Sector Count"});
}
std::optional<DiskImage::Number> DiskImage::totalBytes() const {
  return infoNumber({"Size Information", "Total Bytes"});
}
std::optional<DiskImage::Number> DiskImage::totalEmptyBytes() const {
  return infoNumber({"Size Information", "Total Empty Bytes"});
}
std::optional<DiskImage::Number> DiskImage::totalNonEmptyBytes() const {
  return infoNumber({"Size Information", "Total Non-Empty Bytes"});
}

std::string DiskImage::resourcesDescription() const {
  if (const auto resources = loadResourcesDictionary()) {
    console::plainLine("resourcesDict: " + plist::Value(*resources).description());
  }
  return {};
}

// An image without a URL hashes to 0. Otherwise the hash comes only from the URL text, so two
// images with equal URL text hash equal; the unsigned arithmetic wraps modulo the width of size_t.
std::size_t DiskImage::hashValue() const {
  const auto imageURL = url();
  if (!imageURL) return 0;
  const std::size_t urlHash = std::hash<std::string>{}(imageURL->text);
  return 1 + 0x9e3779b97f4a7c15ULL * urlHash;
}

}  // namespace app::images
