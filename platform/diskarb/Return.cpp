// The one table of status texts.
#include <array>
#include <utility>

#include "platform/diskarb/Return.hpp"

namespace platform::diskarb {

namespace {

// Lookups scan this table from the start, so entry order has no effect; a new status needs an
// entry here, its constant in the header, and a larger count than 13.
constexpr std::array<std::pair<DAReturn, const char*>, 13> kTexts{{
    {kDAReturnSuccess, "Success"},
    {kDAReturnError, "Disk arbitration error"},
    {kDAReturnBusy, "The disk is busy"},
    {kDAReturnBadArgument, "Bad argument"},
    {kDAReturnExclusiveAccess, "The disk is opened for exclusive access"},
    {kDAReturnNoResources, "Not enough resources"},
    {kDAReturnNotFound, "The disk was not found"},
    {kDAReturnNotMounted, "The volume is not mounted"},
    {kDAReturnNotPermitted, "The operation is not permitted"},
    {kDAReturnNotPrivileged, "Not privileged"},
    {kDAReturnNotReady, "The disk service is not ready"},
    {kDAReturnNotWritable, "The disk is not writable"},
    {kDAReturnUnsupported, "The operation is not supported"},
}};

}  // namespace

// Linear scan where the first entry with an equal code wins. A code that is absent from the table
// gives nullopt, never a placeholder text.
std::optional<std::string> DAReturnCopyText(DAReturn status) {
  for (const auto& [code, text] : kTexts) {
    if (code == status) return std::string(text);
  }
  return std::nullopt;
}

// Anything outside the table is printed as a signed decimal. For example, 42 gives "Unknown kernel
// error 42", and a code with the high bit set prints as a negative number.
std::string DAReturnDescription(DAReturn status) {
  if (auto text = DAReturnCopyText(status)) return *text;
  return "Unknown kernel error " + std::to_string(status);
}

}  // namespace platform::diskarb
