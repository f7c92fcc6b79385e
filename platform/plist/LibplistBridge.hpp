// Conversion between Value and libplist's node trees.
#pragma once

#include <memory>

#include <plist/plist.h>

#include "platform/core/Result.hpp"
#include "platform/plist/File.hpp"
#include "platform/plist/Value.hpp"

namespace platform::plist::detail {

struct NodeDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using NodePtr = std::unique_ptr<void, NodeDeleter>;

// Converts a parsed node tree. A keyed-archiver UID becomes the dictionary
// {"CF$UID" = n}, the form the platform's XML writer gives it.
Result<Value> fromNode(plist_t node);

// Builds a node tree. A UUID is written as its upper-case string and a URL as
// its text, since property-list files have no type for either. Strings and
// keys must be valid UTF-8 without NUL characters (libplist stores C strings).
// The XML form holds dates as whole seconds in the years 1 to 9999; a date
// outside them is an error there rather than a silently wrong date.
Result<NodePtr> toNode(const Value& value, Format format);

}  // namespace platform::plist::detail
