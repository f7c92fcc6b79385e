/*
 * Turns a verb's image argument into a filesystem path: plain paths pass through unchanged, and
 * file URLs are decoded by the plist Url type.
 */
#include "tools/hdiutil/ImagePath.hpp"

#include <string>

#include "platform/plist/Value.hpp"

namespace tools::hdiutil {

platform::Result<std::filesystem::path> pathFromArgument(std::string_view argument) {
  if (argument.empty()) return platform::Error("empty path");
  const std::string text(argument);
  if (text.find("://") == std::string::npos && text.rfind("file:", 0) != 0) {
    return std::filesystem::path(text);
  }
  const platform::plist::Url url{text};
  if (!url.isFileUrl()) return platform::Error("not a file URL: " + text);
  auto path = url.path();
  if (!path || path->empty()) return platform::Error("bad file URL: " + text);
  return std::filesystem::path(*path);
}

}  // namespace tools::hdiutil
