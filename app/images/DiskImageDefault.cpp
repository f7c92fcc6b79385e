// A Disk's DiskImage built by the disk-image model (kept apart so that the
// model is only linked where a DiskImage is really asked for).
#include "app/disks/Disk.hpp"
#include "app/images/DiskImage.hpp"

namespace app::disks {

std::shared_ptr<DiskImage> Disk::diskImage() { return diskImage(images::makeDiskImage); }

}  // namespace app::disks
