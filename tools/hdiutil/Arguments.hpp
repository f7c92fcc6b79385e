// Command-line parsing for hdiutil: a verb, then options and operands in any
// order. Each verb accepts its own set of flags and value options.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Result.hpp"

namespace tools::hdiutil {

enum class Verb { Attach, Detach, Create, ImageInfo, IsEncrypted, UdifDerez };

struct Command {
  Verb verb = Verb::Attach;
  std::string verbName;
  std::vector<std::string> operands;
  std::set<std::string, std::less<>> flags;                // "-plist", "-force", ...
  std::map<std::string, std::string, std::less<>> values;  // "-size" -> "10m", ...

  bool has(std::string_view flag) const { return flags.contains(flag); }
  std::optional<std::string> value(std::string_view option) const;
};

// Parses argv[1...]. Errors name the verb and the offending argument.
platform::Result<Command> parseArguments(const std::vector<std::string>& arguments);

}  // namespace tools::hdiutil
