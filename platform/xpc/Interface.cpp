/*
 * Turns a selector into its D-Bus member name, and finds an interface's method by member name or
 * by key through a linear search that returns the first match or nullptr.
 */
#include "platform/xpc/Interface.hpp"

namespace platform::xpc {

std::string memberNameForSelector(std::string_view selector) {
  std::string member;
  bool startOfPiece = true;
  for (char c : selector) {
    if (c == ':') {
      startOfPiece = true;
      continue;
    }
    // Only lowercase ASCII letters are raised; a piece starting with another character keeps it,
    // and "a::b" gives "AB".
    if (startOfPiece && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    startOfPiece = false;
    member += c;
  }
  return member;
}

const MethodDescriptor* InterfaceBase::findByMember(std::string_view member) const {
  for (const auto& m : methods_)
    if (m.member == member) return &m;
  return nullptr;
}

const MethodDescriptor* InterfaceBase::findByKey(const void* key) const {
  for (const auto& m : methods_)
    if (m.key == key) return &m;
  return nullptr;
}

}  // namespace platform::xpc
