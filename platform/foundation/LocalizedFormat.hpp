// The stand-in for String(format:) with a translated format text: the
// conversions a strings table uses (%@, %1$@ and the other positional forms,
// %d, %i, %u, %ld, %lu, %lld, %llu, %%) are filled in here, by our own code;
// a translated text is never handed to printf.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::foundation {

using FormatArgument = std::variant<std::string, std::int64_t, std::uint64_t>;

// Fills `format` with `arguments`. An object conversion (%@) prints a text
// as it is and a number in decimal; an integer conversion prints a number in
// decimal and a text as it is. A conversion without its argument prints
// nothing, and an unknown or unfinished conversion is kept as written: both
// are said once on standard error.
std::string formatLocalized(std::string_view format, const std::vector<FormatArgument>& arguments);

}  // namespace platform::foundation
