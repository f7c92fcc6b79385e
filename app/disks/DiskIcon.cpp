// The media icon of a disk: an image resource of the bundle that the
// description's icon dictionary names.
#include "app/disks/Disk.hpp"
#include "app/disks/DiskBridges.hpp"
#include "platform/diskarb/Keys.hpp"

namespace app::disks {

std::optional<std::filesystem::path> Disk::icon() const {
  auto iconValue = descriptionValue(platform::diskarb::kDADiskDescriptionMediaIconKey);
  if (!iconValue || !iconValue->dictionary()) return std::nullopt;
  const auto* identifier = iconValue->find("CFBundleIdentifier");
  if (!identifier || !identifier->string()) return std::nullopt;
  auto bundle = KextManagerBridge::bundleForIdentifier(*identifier->string());
  if (!bundle) return std::nullopt;
  const auto* resource = iconValue->find("IOBundleResourceFile");
  if (!resource || !resource->string()) return std::nullopt;
  // An image resource by name, with or without one of the usual image types.
  for (std::string_view type : {"", "icns", "png", "svg", "tiff"}) {
    if (auto path = bundle->pathForResource(*resource->string(), type)) return path;
  }
  return std::nullopt;
}

}  // namespace app::disks
