// Console lines of the interface layer (bad resources, refused URLs and the
// like): one plain line each on standard error. Tests replace the sink to read
// them back.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace appkit {

using ConsoleSink = std::function<void(const std::string& line)>;

// Replaces where lines go; an empty sink puts standard error back.
void setConsoleSink(ConsoleSink sink);
void consoleLine(std::string_view text);

}  // namespace appkit
