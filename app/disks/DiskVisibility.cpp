// What the disk list shows of a disk: whether it is listed at all (the
// visibility filter) and the name it is listed under.
#include <algorithm>
#include <cctype>

#include "app/disks/Disk.hpp"
#include "platform/foundation/Bundle.hpp"

namespace app::disks {

namespace {

std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool lowercasedEquals(const std::optional<std::string>& value, std::string_view constant) {
  return value && lowercased(*value) == constant;
}

}  // namespace

std::string Disk::displayName() const {
  if (auto name = volumeName(); name && !name->empty()) return *name;
  return platform::foundation::Bundle::mainBundle()->localizedString("NTFS.Label.VolumeName.NA",
                                                                     "N/A");
}

// The rules in order; the first that decides ends the evaluation.
bool Disk::isVisible() const {
  // 1. A partition on a card reader is always listed.
  if (auto whole = parent(); whole && !isWhole()) {
    auto readerName = whole->mediaName();
    if (readerName == "Apple SDXC Reader Media" || readerName == "APPLE SD Card Reader Media") {
      return true;
    }
  }
  if (isDeviceInternal()) return false;                                                    // 2
  if (isWhole()) return false;                                                             // 3
  if (mediaContent() == "0x1B") return false;                                              // 4
  if (lowercasedEquals(deviceProtocol(), "virtual interface") && !isOpen()) return false;  // 5
  if (lowercasedEquals(fileSystemName(), "efi")) return false;                             // 6
  if (lowercasedEquals(mediaName(), "efi system partition")) return false;                 // 7
  if (!bsdName()) return false;                                                            // 8
  if (!fileSystemName() && !volumeKind()) return false;                                    // 9
  return true;                                                                             // 10
}

}  // namespace app::disks
