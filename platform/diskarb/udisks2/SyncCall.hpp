// What the one-shot udisks2 requests of the disk-image tool share: a system
// bus connection of their own and one reading of a failed call.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <memory>
#include <string>

#include "platform/core/Result.hpp"

namespace platform::diskarb::udisks2 {

// An Error with code kLoopServiceUnavailable when there is no system bus.
Result<std::unique_ptr<sdbus::IConnection>> systemBusFor(const std::string& what);

// kLoopServiceUnavailable when no udisks2 could be asked; kDAReturnNotPrivileged
// (with "not allowed" in the message) when polkit said no; otherwise the
// kDAReturn status of the udisks2 error, with its message.
Error requestError(const sdbus::Error& error, const std::string& what);

// The udisks2 object of a block device named "/dev/NAME" (letters and digits
// only, as loop devices are named); an Error otherwise.
Result<std::string> blockObjectPath(const std::string& devicePath);

}  // namespace platform::diskarb::udisks2
