// Reading of strings tables (Localizable.strings and the like): the old-style
// text form `"key" = "value";` with /* */ and // comments and the escapes
// \n \t \r \" \' \\ \a \b \f \v, \Uxxxx (UTF-16, surrogate pairs joined) and
// \ooo (octal); a bare `"key";` maps the key to itself. A table written as an
// XML or binary property list is read as well.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Result.hpp"

namespace platform::foundation {

using StringsTable = std::map<std::string, std::string, std::less<>>;

// Parses a whole table (UTF-8, a leading byte-order mark is skipped). An
// Error names the line of the first fault.
Result<StringsTable> parseStringsTable(std::string_view text);

// As above, but a faulty entry costs only itself: it is skipped up to the end
// of its line, its fault (naming the line) goes to `faults`, and the entries
// before and after it are kept. A table in property-list form is kept whole
// or not at all.
StringsTable parseStringsTableKeepingGoodEntries(std::string_view text,
                                                 std::vector<std::string>& faults);

}  // namespace platform::foundation
