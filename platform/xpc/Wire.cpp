/*
 * Maps each wire kind to its D-Bus signature; a list's signature is the concatenation in order, so
 * {String, Bool} gives "sb".
 */
#include "platform/xpc/Wire.hpp"

namespace platform::xpc {

std::string_view signatureOf(WireKind kind) {
  switch (kind) {
    case WireKind::String:
      return "s";
    case WireKind::MaybeString:
      return "(bs)";
    case WireKind::Bool:
      return "b";
    case WireKind::Byte:
      return "y";
    case WireKind::Int32:
      return "i";
    case WireKind::UInt64:
      return "t";
    case WireKind::Strings:
      return "as";
    case WireKind::MaybeDictionary:
      return "(bay)";
  }
  // Reached only for a value outside the enum, which yields an empty signature.
  return "";
}

std::string signatureOf(const std::vector<WireKind>& kinds) {
  std::string signature;
  for (WireKind k : kinds) signature += signatureOf(k);
  return signature;
}

}  // namespace platform::xpc
