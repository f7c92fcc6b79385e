// The one mapping from udisks2 and D-Bus error names to kDAReturn statuses.
#pragma once

#include <string_view>

#include "platform/diskarb/Return.hpp"

namespace platform::diskarb::udisks2 {

DAReturn statusForError(std::string_view errorName);

}  // namespace platform::diskarb::udisks2
