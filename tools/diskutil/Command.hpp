// The command line of diskutil: the verbs the helper runs and their operands.
//   diskutil eraseVolume ExFAT NAME DEVICE
//   diskutil eraseDisk ExFAT NAME DEVICE
//   diskutil mount DEVICE
//   diskutil unmount DEVICE
//   diskutil rename DEVICE NAME
#pragma once

#include <string>
#include <vector>

#include "platform/core/Result.hpp"

namespace tools::diskutil {

enum class Verb { EraseVolume, EraseDisk, Mount, Unmount, Rename };

struct Command {
  Verb verb = Verb::Mount;
  std::string fileSystem;  // erase verbs: the personality, "ExFAT"
  std::string name;        // erase verbs and rename: the volume name
  std::string device;      // "/dev/..."
};

platform::Result<Command> parseCommand(const std::vector<std::string>& arguments);

std::string usage();

}  // namespace tools::diskutil
