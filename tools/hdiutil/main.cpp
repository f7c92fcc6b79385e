// hdiutil: attaches, detaches, creates and describes disk-image files on
// loop devices, printing property lists for the application to read.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/hdiutil/Arguments.hpp"
#include "tools/hdiutil/Verbs.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  auto command = tools::hdiutil::parseArguments(arguments);
  if (!command) {
    std::fprintf(stderr, "hdiutil: %s\n", command.error().message.c_str());
    return 1;
  }
  auto result = tools::hdiutil::runCommand(*command);
  if (!result) {
    std::fprintf(stderr, "hdiutil: %s failed - %s\n", command->verbName.c_str(),
                 result.error().message.c_str());
    return 1;
  }
  return 0;
}
