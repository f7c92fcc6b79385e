// The values that cross an XPC connection: the argument and reply types that
// the protocols of this system use, each with a fixed D-Bus signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/plist/Value.hpp"

namespace platform::xpc {

// The Objective-C BOOL: a signed char, so that a caller may send 2 and the
// receiver decides what non-zero means.
using BOOL = signed char;
using OptionalString = std::optional<std::string>;            // NSString that may be nil
using StringArray = std::vector<std::string>;                 // NSArray of NSString
using OptionalDictionary = std::optional<plist::Dictionary>;  // NSDictionary or nil

// One value on the wire. The order of the alternatives is WireKind's order.
using WireValue = std::variant<std::string, OptionalString, bool, BOOL, std::int32_t, std::uint64_t,
                               StringArray, OptionalDictionary>;
using WireValues = std::vector<WireValue>;

enum class WireKind : std::size_t {
  String,           // "s"
  MaybeString,      // "(bs)": present flag and text
  Bool,             // "b"
  Byte,             // "y": BOOL, sent as its bit pattern
  Int32,            // "i"
  UInt64,           // "t"
  Strings,          // "as"
  MaybeDictionary,  // "(bay)": present flag and the dictionary as a binary property list
};

template <class T>
struct WireKindOf;
template <>
struct WireKindOf<std::string> {
  static constexpr WireKind value = WireKind::String;
};
template <>
struct WireKindOf<OptionalString> {
  static constexpr WireKind value = WireKind::MaybeString;
};
template <>
struct WireKindOf<bool> {
  static constexpr WireKind value = WireKind::Bool;
};
template <>
struct WireKindOf<BOOL> {
  static constexpr WireKind value = WireKind::Byte;
};
template <>
struct WireKindOf<std::int32_t> {
  static constexpr WireKind value = WireKind::Int32;
};
template <>
struct WireKindOf<std::uint64_t> {
  static constexpr WireKind value = WireKind::UInt64;
};
template <>
struct WireKindOf<StringArray> {
  static constexpr WireKind value = WireKind::Strings;
};
template <>
struct WireKindOf<OptionalDictionary> {
  static constexpr WireKind value = WireKind::MaybeDictionary;
};

// The D-Bus signature of one kind, and of a list of kinds in order.
std::string_view signatureOf(WireKind kind);
std::string signatureOf(const std::vector<WireKind>& kinds);

// The kind a value holds.
inline WireKind kindOf(const WireValue& value) { return static_cast<WireKind>(value.index()); }

}  // namespace platform::xpc
