// The stand-in for named colour assets (NSColor(named:)): the dictionary
// Resources/Colors.plist of the main bundle, name -> "#RRGGBB" or "#RRGGBBAA".
#pragma once

#include <QColor>
#include <filesystem>
#include <optional>
#include <string_view>

namespace appkit {

// The colour stored under `name`; none when the table has no such name or its
// value is no colour text (a console line says so, once per name and table).
// A table that is missing or no dictionary holds no colours (one console line).
// Thread-safe; the table is read once per file and then kept.
std::optional<QColor> namedColor(std::string_view name);

// Reads colours from `colorsPlist` instead of the main bundle's table; none
// goes back to the main bundle. Either way the kept table is dropped, so the
// file is read afresh (tests).
void setNamedColorTable(std::optional<std::filesystem::path> colorsPlist);

// The colour of a text "#RRGGBB" or "#RRGGBBAA" (hex digits of either case);
// none for anything else.
std::optional<QColor> parseColorText(std::string_view text);

}  // namespace appkit
