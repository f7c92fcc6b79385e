// Loop devices through udisks2 on the system bus: Manager.LoopSetup with the
// caller's open file (so udisks2 never opens a path for the caller) and
// Loop.Delete. polkit decides who may (an active local session by default),
// so a user who is not root can attach a disk image.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/Result.hpp"

namespace platform::diskarb::udisks2 {

struct LoopSetupOptions {
  bool readOnly = false;
  bool partitionScan = true;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // 0: to the end of the file
  // Let polkit ask the user (through a desktop's authentication agent) when
  // the policy wants authentication; without, such a request is refused.
  bool allowInteraction = true;
};

// Error code of a request that found no udisks2 to ask (no system bus, or no
// udisks2 on it that the bus could start): the caller may fall back to the
// kernel's loop interface. Other failures carry a kDAReturn status.
inline constexpr int kLoopServiceUnavailable = -2;

// Sets up a loop device over the open file `fd`; gives "/dev/loopN". The
// device is made without autoclear: it stays until loopDelete.
Result<std::string> loopSetup(int fd, const LoopSetupOptions& options);

// Detaches the loop device "/dev/loopN" (udisks2 lets the user who set it up
// do so without asking polkit).
Result<void> loopDelete(const std::string& devicePath);

}  // namespace platform::diskarb::udisks2
