/*
 * Writes text or an XML property list straight to descriptor 1, flushing stdio first and looping
 * until every byte is written.
 */
#include "tools/hdiutil/Output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/plist/File.hpp"

namespace tools::hdiutil {

platform::Result<void> printText(std::string_view text) {
  // Flushing first keeps anything already buffered in stdout ahead of this raw write.
  std::fflush(stdout);
  while (!text.empty()) {
    const ssize_t wrote = ::write(1, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    // A zero-byte write would repeat forever, so it fails like any error other than EINTR; a short
    // write loops on the rest of the text.
    if (wrote <= 0) {
      return platform::Error(std::string("cannot write the output: ") + std::strerror(errno),
                             errno);
    }
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

platform::Result<void> printPlist(const platform::plist::Value& value) {
  auto xml = platform::plist::serialize(value, platform::plist::Format::Xml);
  if (!xml) return xml.error();
  return printText(*xml);
}

}  // namespace tools::hdiutil
