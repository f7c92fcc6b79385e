// The application's console lines on standard output. A plain line is the
// text followed by a newline; a debug line is the text in its quoted debug
// form ("text" with \" \\ \n \t and similar escapes) followed by a newline.
// Lines from different threads never interleave. Tests replace the sink to
// read the lines back.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace app::console {

// Receives each line as it would be written, without the final newline.
using Sink = std::function<void(const std::string& line)>;

// Replaces where lines go; an empty sink puts standard output back.
void setSink(Sink sink);

void plainLine(std::string_view text);
void debugLine(std::string_view text);

// The quoted debug form of a text: between double quotes, with NUL, tab,
// line feed, carriage return, both quotes and the backslash escaped, other
// control characters as \u{hex}; everything else (also non-ASCII) unchanged.
std::string debugForm(std::string_view text);

}  // namespace app::console
