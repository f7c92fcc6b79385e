// The media icon of a disk: the freedesktop icon name that the description's
// icon dictionary carries (see platform/diskarb/Keys.hpp). The name stays a
// name here; the interface resolves it through the icon theme, with a
// bundled image where the theme has none.
#include "app/disks/Disk.hpp"
#include "platform/diskarb/Keys.hpp"

namespace app::disks {

std::optional<std::string> Disk::icon() const {
  auto iconValue = descriptionValue(platform::diskarb::kDADiskDescriptionMediaIconKey);
  if (!iconValue || !iconValue->dictionary()) return std::nullopt;
  const auto* resource = iconValue->find("IOBundleResourceFile");
  if (!resource || !resource->string() || resource->string()->empty()) return std::nullopt;
  return *resource->string();
}

}  // namespace app::disks
