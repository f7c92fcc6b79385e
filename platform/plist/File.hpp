// Reading and writing property-list files (XML and binary), backed by libplist.
// A malformed file is an Error value with a clear message, never a crash.
#pragma once

#include <filesystem>
#include <string>

#include "platform/core/Result.hpp"
#include "platform/plist/Value.hpp"

namespace platform::plist {

enum class Format { Xml, Binary };

// Parses XML or binary property-list bytes (the format is detected).
Result<Value> parse(const void* bytes, std::size_t length);
Result<Value> parse(std::string_view bytes);
Result<Value> readFile(const std::filesystem::path& path);

Result<std::string> serialize(const Value& value, Format format);
// Writes atomically: a temporary file beside the target, then a rename.
Result<void> writeFile(const std::filesystem::path& path, const Value& value,
                       Format format = Format::Xml);

}  // namespace platform::plist
