// The read-only verbs: imageinfo, isencrypted, udifderez.
#include "platform/plist/Value.hpp"
#include "tools/hdiutil/ImagePath.hpp"
#include "tools/hdiutil/InfoPlist.hpp"
#include "tools/hdiutil/Output.hpp"
#include "tools/hdiutil/Password.hpp"
#include "tools/hdiutil/Probe.hpp"
#include "tools/hdiutil/Verbs.hpp"

namespace tools::hdiutil {
namespace {

// Needs a non-empty operand list, since front() on an empty vector is undefined.
platform::Result<ImageFacts> probeArgument(const Command& command) {
  auto path = pathFromArgument(command.operands.front());
  if (!path) return path.error();
  return probeImage(*path);
}

platform::Result<void> print(const Command& command, const char* plistFlag,
                             const platform::plist::Value& value) {
  // With the given flag, the value goes out as an XML property list; otherwise its description
  // text is printed, followed by a newline.
  if (command.has(plistFlag)) return printPlist(value);
  return printText(value.description() + "\n");
}

}  // namespace

platform::Result<void> runImageInfo(const Command& command) {
  // The password is read and dropped, which consumes the piped input; it is wiped when it goes out
  // of scope at the end of this block.
  if (command.has("-stdinpass")) {
    auto password = readPassword();
    if (!password) return password.error();
  }
  auto facts = probeArgument(command);
  if (!facts) return facts.error();
  // Once probing finds a UDIF image, imageinfo gives an error instead of info.
  if (facts->kind == ImageKind::Udif) {
    return platform::Error(command.operands.front() +
                           ": UDIF images cannot be read on this system");
  }
  return print(command, "-plist", imageInfoPlist(*facts));
}

platform::Result<void> runIsEncrypted(const Command& command) {
  auto facts = probeArgument(command);
  if (!facts) return facts.error();
  // Unlike imageinfo, this verb answers for UDIF images, since their encrypted flag comes from the
  // signature check alone.
  if (command.has("-plist")) return printPlist(encryptionPlist(*facts));
  return printText(std::string("encrypted: ") + (facts->encrypted ? "YES" : "NO") + "\n");
}

platform::Result<void> runUdifDerez(const Command& command) {
  auto facts = probeArgument(command);
  if (!facts) return facts.error();
  if (facts->kind == ImageKind::Udif) {
    return platform::Error(command.operands.front() +
                           ": UDIF images cannot be read on this system");
  }
  // Raw and ISO images carry no resources.
  return print(command, "-xml", platform::plist::Dictionary{});
}

// Each Verb value maps to its run function; the trailing error is reached only for a value outside
// the listed enumerators.
platform::Result<void> runCommand(const Command& command) {
  switch (command.verb) {
    case Verb::Attach:
      return runAttach(command);
    case Verb::Detach:
      return runDetach(command);
    case Verb::Create:
      return runCreate(command);
    case Verb::ImageInfo:
      return runImageInfo(command);
    case Verb::IsEncrypted:
      return runIsEncrypted(command);
    case Verb::UdifDerez:
      return runUdifDerez(command);
  }
  return platform::Error("unknown verb");
}

}  // namespace tools::hdiutil
