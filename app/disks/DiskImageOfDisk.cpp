// The backing image file of a disk image and the DiskImage built from it.
#include <string>
#include <string_view>

#include "app/disks/Disk.hpp"
#include "platform/iokit/Registry.hpp"

namespace app::disks {

namespace iokit = platform::iokit;
namespace plist = platform::plist;

namespace {

// The path without its last component, as a path-string operation: trailing
// slashes are ignored, "/a" gives "/", a name without a slash gives "".
std::string deletingLastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  // Slashes doubled before the last name are trimmed as well. "/a//b" finds its last slash at 3,
  // giving the head "/a/", which becomes "/a"; "disk4" has no slash and gives "".
  std::string_view head = path.substr(0, slash);
  while (head.size() > 1 && head.back() == '/') head.remove_suffix(1);
  return std::string(head);
}

// True for well-formed UTF-8 without NUL characters.
bool isUtf8Path(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == 0) return false;
    std::size_t extra = 0;
    char32_t value = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      value = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      value = c & 0x07;
    } else {
      return false;
    }
    // The lead byte and all its extra bytes must lie inside the text. A lead at index i with extra
    // = 2 needs i + 2 < size, otherwise the sequence was cut short.
    if (i + extra >= text.size()) return false;  // cut short
    for (std::size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    // Indexed by the count of extra bytes, this holds the smallest code point each length may
    // encode. So C0 80, which decodes to 0 with extra = 1, is refused as overlong; values above
    // U+10FFFF and surrogates are refused too.
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (value < kMinimum[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::optional<plist::Url> Disk::imageURL() const {
  if (!isDiskImage()) return std::nullopt;
  auto device = devicePath();
  if (!device) return std::nullopt;
  // The registry entry is looked up at the device path with its last component removed. Whatever
  // that entry is, its "image-path" property must hold the raw path bytes as data, and any step
  // that finds nothing leaves the URL absent.
  auto entry = iokit::IORegistryEntryFromPath(deletingLastPathComponent(*device));
  if (!entry) return std::nullopt;
  auto properties = iokit::IORegistryEntryCreateCFProperties(entry);
  if (!properties) return std::nullopt;
  auto it = properties->find("image-path");
  if (it == properties->end() || !it->second.data()) return std::nullopt;
  const auto& bytes = *it->second.data();
  std::string path(bytes.begin(), bytes.end());
  // The bytes become a file URL only when they form UTF-8 without NUL.
  if (!isUtf8Path(path)) return std::nullopt;
  return plist::Url::fileUrl(path);
}

std::shared_ptr<DiskImage> Disk::diskImage(
    const std::function<std::shared_ptr<DiskImage>(const plist::Url&)>& make) {
  if (!isDiskImage()) return nullptr;
  // The lock makes the first built instance the only one, so later and concurrent calls get the
  // same pointer. A missing URL or an empty factory caches nothing, so the next call tries again.
  std::lock_guard lock(imageMutex_);
  if (diskImageInstance_) return diskImageInstance_;
  auto url = imageURL();
  if (!url || !make) return nullptr;
  diskImageInstance_ = make(*url);
  return diskImageInstance_;
}

}  // namespace app::disks
