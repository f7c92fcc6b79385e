/*
 * Hands the bytes back unchanged when they are well-formed UTF-8, otherwise none.
 */
#include "helper/Utf8Output.hpp"

#include "platform/core/Utf8.hpp"

namespace helper {

std::optional<std::string> decodeUtf8Output(std::string bytes) {
  if (!platform::isWellFormedUtf8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace helper
