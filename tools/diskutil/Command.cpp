/*
 * Turns the arguments after the program name into one Command: the first word picks the verb, the
 * operand count must match that verb exactly, and the device operand is always passed through
 * devicePath. Every refusal is an Error, and those for a wrong count or an unknown verb carry the
 * usage text. After any verb, a device that is only "/dev/" or that contains "/.." anywhere is
 * refused. For example, "../sda" becomes "/dev/../sda" and is refused.
 */
#include "tools/diskutil/Command.hpp"

#include <algorithm>
#include <cctype>

namespace tools::diskutil {

namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  // The sizes are compared first, so std::equal never reads past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast to unsigned char keeps a negative char, such as a byte of a UTF-8 name, out
           // of tolower, where it would be undefined.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A bare device name ("loop0") is taken as "/dev/loop0", as diskutil takes "disk2".
std::string devicePath(const std::string& operand) {
  // rfind with position 0 tests only for the "/dev/" prefix, so "/dev/sdb" is kept as given.
  if (operand.rfind("/dev/", 0) == 0) return operand;
  return "/dev/" + operand;
}

}  // namespace

std::string usage() {
  return "usage: diskutil eraseVolume ExFAT NAME DEVICE\n"
         "       diskutil eraseDisk ExFAT NAME DEVICE\n"
         "       diskutil mount DEVICE\n"
         "       diskutil unmount DEVICE\n"
         "       diskutil rename DEVICE NAME\n";
}

platform::Result<Command> parseCommand(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return platform::Error("no verb given\n" + usage());
  const std::string& verb = arguments[0];
  Command c;
  if (verb == "eraseVolume" || verb == "eraseDisk") {
    if (arguments.size() != 4)
      return platform::Error(verb + " needs a format, a name and a device\n" + usage());
    c.verb = verb == "eraseVolume" ? Verb::EraseVolume : Verb::EraseDisk;
    // The format is matched without case, so "exfat" passes, but the stored value is always
    // spelled "ExFAT".
    if (!sameIgnoringCase(arguments[1], "ExFAT"))
      return platform::Error("unsupported format \"" + arguments[1] + "\" (supported: ExFAT)");
    c.fileSystem = "ExFAT";
    c.name = arguments[2];
    c.device = devicePath(arguments[3]);
  } else if (verb == "mount" || verb == "unmount") {
    if (arguments.size() != 2) return platform::Error(verb + " needs a device\n" + usage());
    c.verb = verb == "mount" ? Verb::Mount : Verb::Unmount;
    c.device = devicePath(arguments[1]);
  } else if (verb == "rename") {
    if (arguments.size() != 3)
      return platform::Error("rename needs a device and a name\n" + usage());
    c.verb = Verb::Rename;
    c.device = devicePath(arguments[1]);
    c.name = arguments[2];
  } else {
    return platform::Error("unknown verb \"" + verb + "\"\n" + usage());
  }
  if (c.device == "/dev/" || c.device.find("/..") != std::string::npos)
    return platform::Error("invalid device \"" + c.device + "\"");
  return c;
}

}  // namespace tools::diskutil
