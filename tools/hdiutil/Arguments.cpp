/*
 * Turns an argument vector into a Command by looking the first word up in a fixed table of verbs
 * and sorting each later argument against that verb's option lists. An argument that does not
 * start with '-', or is a lone "-", is an operand. Any other argument must be a flag, a value
 * option that consumes the next argument, or an optional-value option. Exactly one operand must
 * remain, which the verb runners rely on when they read operands.front().
 */
#include "tools/hdiutil/Arguments.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace tools::hdiutil {
namespace {

// One verb's accepted options; an argument starting with '-' that is in none of its four lists
// makes parseArguments fail.
struct VerbSpec {
  std::string_view name;
  Verb verb;
  std::initializer_list<std::string_view> flags;
  std::initializer_list<std::string_view> valueOptions;
  // Options whose value may be left out; the next argument is taken as their
  // value only when it is one of the listed words.
  std::initializer_list<std::string_view> optionalValueOptions;
  std::initializer_list<std::string_view> optionalValueWords;
};

// Built once on first call and shared; the array size must match the number of entries listed.
const std::array<VerbSpec, 6>& verbSpecs() {
  static const std::array<VerbSpec, 6> specs{{
      {"attach", Verb::Attach, {"-plist", "-stdinpass", "-readonly", "-nomount"}, {}, {}, {}},
      {"detach", Verb::Detach, {"-force"}, {}, {}, {}},
      {"create",
       Verb::Create,
       {"-plist", "-puppetstrings", "-stdinpass", "-ov"},
       {"-size", "-fs", "-volname", "-layout", "-srcfolder"},
       {"-encryption"},
       {"AES-128", "AES-256"}},
      {"imageinfo", Verb::ImageInfo, {"-plist", "-stdinpass"}, {}, {}, {}},
      {"isencrypted", Verb::IsEncrypted, {"-plist"}, {}, {}, {}},
      {"udifderez", Verb::UdifDerez, {"-xml"}, {}, {}, {}},
  }};
  return specs;
}

bool contains(std::initializer_list<std::string_view> list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::optional<std::string> Command::value(std::string_view option) const {
  auto it = values.find(option);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

platform::Result<Command> parseArguments(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    return platform::Error(
        "usage: hdiutil <verb> <options>; verbs: attach, detach, create, "
        "imageinfo, isencrypted, udifderez");
  }
  const std::string& verbName = arguments.front();
  const auto& specs = verbSpecs();
  auto spec = std::find_if(specs.begin(), specs.end(),
                           [&](const VerbSpec& s) { return s.name == verbName; });
  if (spec == specs.end()) return platform::Error("unknown verb \"" + verbName + "\"");

  Command command;
  command.verb = spec->verb;
  command.verbName = verbName;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" has size 1, so it is taken as an operand, not an option.
    if (argument.size() < 2 || argument.front() != '-') {
      command.operands.push_back(argument);
      continue;
    }
    if (contains(spec->flags, argument)) {
      command.flags.insert(argument);
    } else if (contains(spec->valueOptions, argument)) {
      if (i + 1 >= arguments.size()) {
        return platform::Error(verbName + ": option " + argument + " needs a value");
      }
      // Only value options are refused when repeated; a repeated flag collapses in the set, and an
      // optional-value option keeps its last value.
      if (command.values.contains(argument)) {
        return platform::Error(verbName + ": option " + argument + " given more than once");
      }
      command.values.emplace(argument, arguments[++i]);
    } else if (contains(spec->optionalValueOptions, argument)) {
      std::string optionValue;
      if (i + 1 < arguments.size() && contains(spec->optionalValueWords, arguments[i + 1])) {
        optionValue = arguments[++i];
      }
      // "-encryption AES-256" stores "AES-256"; "-encryption -plist" stores "" and -plist is then
      // parsed as a flag, so value("-encryption") still reports the option as present.
      command.values.insert_or_assign(argument, optionValue);
    } else {
      return platform::Error(verbName + ": unknown option \"" + argument + "\"");
    }
  }
  // Every verb takes exactly one operand, the image, device or mount point it works on.
  if (command.operands.size() != 1) {
    return platform::Error(verbName + (command.operands.empty() ? ": missing the image argument"
                                                                : ": too many arguments"));
  }
  return command;
}

}  // namespace tools::hdiutil
