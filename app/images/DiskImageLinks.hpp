// How disk images meet the live disks: the whole disk an image is attached
// as, the disk of each of its partitions, and whether it is in use. The
// known disks come from the shared disk controller; tests may put another
// source in their place.
#pragma once

#include <functional>

#include "app/disks/Disk.hpp"
#include "app/images/DiskImage.hpp"
#include "platform/plist/Value.hpp"

namespace app::images {

using disks::DiskPtr;
using disks::DiskSet;

// The disks among `disks` that are whole disks attached from `image`'s file
// (their backing image URL is the image's URL).
DiskSet disksBackingImage(const DiskSet& disks, const DiskImage& image);

namespace diskimage_links {

// The known disks that match every pair of the dictionary (as
// DiskController::knownDisks(matching:)).
using KnownDisksSource = std::function<DiskSet(const platform::plist::Dictionary& matching)>;

// Replaces where the known disks come from; an empty source puts the shared
// disk controller back.
void setKnownDisksSource(KnownDisksSource source);
DiskSet knownDisks(const platform::plist::Dictionary& matching);

}  // namespace diskimage_links

}  // namespace app::images
