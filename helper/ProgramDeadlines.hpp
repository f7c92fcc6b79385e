// How long each program the helper runs may take before it is stopped (with
// its process group) and the caller is told so. Formatting and checking a
// large disk legitimately take hours; mounting, unmounting and renaming take
// seconds to minutes; the access test and the uninstall's removal are quick.
#pragma once

#include <chrono>
#include <cstdint>

namespace helper {

struct ProgramDeadlines {
  // The NTFS format tool and diskutil's erase (exFAT).
  std::chrono::milliseconds format = std::chrono::hours(6);
  // The NTFS check and repair tool.
  std::chrono::milliseconds check = std::chrono::hours(6);
  // The NTFS mount tool and diskutil's mount, unmount and rename.
  std::chrono::milliseconds mount = std::chrono::minutes(2);
  // The uninstall's rm -rf of the driver's files.
  std::chrono::milliseconds uninstall = std::chrono::minutes(1);
  // The Full Disk Access test (cat on its probe path).
  std::chrono::milliseconds accessTest = std::chrono::seconds(10);
};

// Exit status replied when a program was stopped at its deadline (as
// timeout(1) exits).
inline constexpr std::int32_t kTimedOutStatus = 124;

}  // namespace helper
