// The type text of a disk, the one rule that the main screen's detail pane,
// the list cell, the device detail table and the disk events share: "NTFS"
// for an NTFS volume; for the system disk its volume kind upper-cased (or
// "N/A"); otherwise its file-system name, else its volume kind, upper-cased,
// else "N/A".
#pragma once

#include <string>

#include "app/disks/Disk.hpp"

namespace app::disks {

std::string typeText(const Disk& disk);

}  // namespace app::disks
