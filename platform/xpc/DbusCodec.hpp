// Writes wire values into a D-Bus message and reads them back by kind
// (internal to platform/xpc).
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Result.hpp"
#include "platform/xpc/Interface.hpp"
#include "platform/xpc/Wire.hpp"

namespace platform::xpc::detail {

// Throws sdbus::Error when the message refuses a value.
void encode(sdbus::Message& message, const WireValues& values);
// An Error when the message does not hold the kinds in order.
Result<WireValues> decode(sdbus::Message& message, const std::vector<WireKind>& kinds);

// An argument larger than its bound, found before it was copied.
struct OversizedArgument {
  std::size_t index = 0;  // of the argument, from 0
  std::string what;       // "1048576 bytes or more", "33 items or more"
  std::size_t bound = 0;  // the bound it exceeds
  bool items = false;     // the bound is on the list's items, not on bytes
};
// What bounded decoding finds: the values, or the argument that is too
// large, or an Error when the message does not hold the kinds.
struct BoundedDecode {
  std::optional<WireValues> values;
  std::optional<OversizedArgument> oversized;
  std::optional<Error> error;
  std::size_t bytes = 0;  // the decoded values' size, for queue bounds
};
// Reads each argument in place and checks it against its bound before
// copying it out of the message: a string larger than its bound is never
// copied, and a list is read only up to one item beyond its bound.
BoundedDecode decodeBounded(sdbus::Message& message, const std::vector<WireKind>& kinds,
                            const std::vector<ArgumentBound>& bounds);

}  // namespace platform::xpc::detail
