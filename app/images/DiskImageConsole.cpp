/*
 * Formats texts as a bracketed, comma-separated list of their console debug forms for failure
 * reports.
 */
#include "app/images/DiskImageConsole.hpp"

#include "app/console/Console.hpp"

namespace app::images {

namespace diskimage_console {

// An empty list prints as [].
std::string printedList(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += console::debugForm(texts[i]);
  }
  out += ']';
  return out;
}

}  // namespace diskimage_console

}  // namespace app::images
