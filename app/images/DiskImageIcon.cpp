// The icon of a disk image's file type, named as freedesktop icon themes
// name the icons of MIME types ("application-x-cd-image" for
// "application/x-cd-image").
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "app/images/DiskImage.hpp"

namespace app::images {

namespace {

// Lowercases only ASCII letters, so "ISO" and "iso" match the same row. An unlisted or empty
// extension gives the generic octet-stream type.
std::string_view mimeTypeForExtension(std::string extension) {
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> table{{
      {"iso", "application/x-cd-image"},
      {"cdr", "application/x-cd-image"},
      {"img", "application/x-raw-disk-image"},
      {"raw", "application/x-raw-disk-image"},
      {"dmg", "application/x-apple-diskimage"},
      {"sparseimage", "application/x-apple-diskimage"},
  }};
  for (const auto& [known, mimeType] : table) {
    if (known == extension) return mimeType;
  }
  return "application/octet-stream";
}

}  // namespace

// An image without a URL has no icon. The extension is taken only from the last path component,
// and a dot must come at least two characters after the last slash. So "/x.iso" gives "iso", while
// "/a.b/c" and "/dir/.hidden" give none and fall back to "application-octet-stream".
std::optional<std::string> DiskImage::icon() const {
  const auto imageURL = url();
  if (!imageURL) return std::nullopt;
  std::string extension;
  if (const auto path = imageURL->path()) {
    const auto slash = path->rfind('/');
    const auto dot = path->rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
      extension = path->substr(dot + 1);
    }
  }
  // Replacing each "/" with "-" turns "application/x-raw-disk-image" into the icon name
  // "application-x-raw-disk-image".
  std::string name(mimeTypeForExtension(extension));
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  return name;
}

}  // namespace app::images
