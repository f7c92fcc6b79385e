// udisks2's objects as plain C++ values: what the backend's cache holds and
// what the facts mapping reads. The cache never keeps bus messages (a
// variant refers to one), because those must not be shared or released
// across threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace platform::diskarb::udisks2 {

using Bytes = std::vector<std::uint8_t>;
using ByteStrings = std::vector<Bytes>;
using Plain = std::variant<std::monostate, bool, std::uint32_t, std::uint64_t, std::string, Bytes,
                           ByteStrings>;
using Properties = std::map<std::string, Plain>;       // by property name
using Interfaces = std::map<std::string, Properties>;  // by interface name
using Objects = std::map<std::string, Interfaces>;     // by object path

// One property's value, or `fallback` when the interface, the property or a
// value of type T is missing.
template <typename T>
T property(const Interfaces& interfaces, const char* interface, const char* name, T fallback = {}) {
  auto i = interfaces.find(interface);
  if (i == interfaces.end()) return fallback;
  auto p = i->second.find(name);
  if (p == i->second.end()) return fallback;
  if (const T* value = std::get_if<T>(&p->second)) return *value;
  return fallback;
}

// A udisks2 byte string as text, without its closing NUL bytes.
std::string byteString(const Bytes& bytes);

// A byte string as udisks2 sends it (with its closing NUL byte).
Bytes bytesOf(const std::string& text);

}  // namespace platform::diskarb::udisks2
