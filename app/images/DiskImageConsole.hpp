// The printed form of a list of texts in the disk-image code's console lines.
#pragma once

#include <string>
#include <vector>

namespace app::images {

namespace diskimage_console {

// ["first", "second"]: each text in its quoted debug form (console::debugForm).
std::string printedList(const std::vector<std::string>& texts);

}  // namespace diskimage_console

}  // namespace app::images
