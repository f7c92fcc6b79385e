// Writes wire values into a D-Bus message and reads them back by kind
// (internal to platform/xpc).
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <vector>

#include "platform/core/Result.hpp"
#include "platform/xpc/Wire.hpp"

namespace platform::xpc::detail {

// Throws sdbus::Error when the message refuses a value.
void encode(sdbus::Message& message, const WireValues& values);
// An Error when the message does not hold the kinds in order.
Result<WireValues> decode(sdbus::Message& message, const std::vector<WireKind>& kinds);

}  // namespace platform::xpc::detail
