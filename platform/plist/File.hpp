// Reading and writing property-list files (XML and binary), backed by libplist.
// A malformed file is an Error value with a clear message, never a crash.
//
// What the file formats hold:
// - a UUID is written as its upper-case string and a URL as its text (the
//   formats have no type for either), so they read back as strings;
// - the XML form keeps dates as whole seconds in the years 1 to 9999 (a date
//   outside them cannot be written as XML); the binary form keeps them exactly;
// - integers keep their sign: values above INT64_MAX stay unsigned;
// - strings and keys must be UTF-8 without NUL characters;
// - a keyed-archiver UID reads as the dictionary {"CF$UID" = n};
// - containers nested deeper than 512 levels are refused.
#pragma once

#include <filesystem>
#include <string>

#include "platform/core/Result.hpp"
#include "platform/plist/Value.hpp"

namespace platform::plist {

enum class Format { Xml, Binary };

// Parses XML or binary ("bplist00") property-list bytes (the format is detected).
Result<Value> parse(const void* bytes, std::size_t length);
Result<Value> parse(std::string_view bytes);
// The bytes of a property-list file, unparsed: an Error (the reason alone)
// when the file cannot be read (it is missing, not permitted, not a regular
// file, an I/O error), so a caller can tell that from a file that does not
// parse.
Result<std::string> readFileBytes(const std::filesystem::path& path);
// readFileBytes, then parse. Errors name the file.
Result<Value> readFile(const std::filesystem::path& path);

Result<std::string> serialize(const Value& value, Format format);
// Writes atomically: a temporary file beside the target, then a rename. A
// replaced file keeps its permissions; on failure the old file is untouched.
Result<void> writeFile(const std::filesystem::path& path, const Value& value,
                       Format format = Format::Xml);

}  // namespace platform::plist
