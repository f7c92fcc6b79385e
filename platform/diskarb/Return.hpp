// Status codes of disk requests (the kDAReturn values of the platform) and the
// one table of their texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::diskarb {

using DAReturn = std::int32_t;

namespace detail {
constexpr DAReturn code(std::uint32_t value) { return static_cast<DAReturn>(value); }
}  // namespace detail

inline constexpr DAReturn kDAReturnSuccess = 0;
inline constexpr DAReturn kDAReturnError = detail::code(0xF8DA0001);
inline constexpr DAReturn kDAReturnBusy = detail::code(0xF8DA0002);
inline constexpr DAReturn kDAReturnBadArgument = detail::code(0xF8DA0003);
inline constexpr DAReturn kDAReturnExclusiveAccess = detail::code(0xF8DA0004);
inline constexpr DAReturn kDAReturnNoResources = detail::code(0xF8DA0005);
inline constexpr DAReturn kDAReturnNotFound = detail::code(0xF8DA0006);
inline constexpr DAReturn kDAReturnNotMounted = detail::code(0xF8DA0007);
inline constexpr DAReturn kDAReturnNotPermitted = detail::code(0xF8DA0008);
inline constexpr DAReturn kDAReturnNotPrivileged = detail::code(0xF8DA0009);
inline constexpr DAReturn kDAReturnNotReady = detail::code(0xF8DA000A);
inline constexpr DAReturn kDAReturnNotWritable = detail::code(0xF8DA000B);
inline constexpr DAReturn kDAReturnUnsupported = detail::code(0xF8DA000C);

// The system's text for a status (mach_error_string's role): the table entry,
// or nothing for a code the table does not hold.
std::optional<std::string> DAReturnCopyText(DAReturn status);

// The text of a status as the application shows it: the table entry, or
// "Unknown kernel error " followed by the status as a signed decimal number.
std::string DAReturnDescription(DAReturn status);

}  // namespace platform::diskarb
