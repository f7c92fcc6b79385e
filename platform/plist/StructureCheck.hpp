// Checks run on untrusted property-list bytes before libplist parses them.
// libplist walks nested containers recursively, so a hostile file with very
// deep nesting (or a binary file whose shared objects expand enormously)
// would exhaust the stack or memory; these checks refuse such files first.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/Result.hpp"

namespace platform::plist::detail {

// The deepest container nesting accepted when reading or writing.
inline constexpr int kMaxNestingDepth = 512;
// The most objects a binary file may expand to once shared references are copied.
inline constexpr std::uint64_t kMaxExpandedObjects = 1ULL << 24;

Result<void> checkXmlNesting(std::string_view bytes);
Result<void> checkBinaryStructure(std::string_view bytes);

}  // namespace platform::plist::detail
