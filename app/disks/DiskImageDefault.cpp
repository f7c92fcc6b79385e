// A Disk's DiskImage built by the disk-image model (kept apart so that the
// model is only linked where a DiskImage is really asked for).
#include "app/disks/Disk.hpp"

std::shared_ptr<DiskImage> Disk::diskImage() { return diskImage(makeDiskImage); }
