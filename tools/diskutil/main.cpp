// diskutil: the verbs of the platform's disk utility that the helper runs,
// carried out with Linux's tools. Exit status 0 on success; otherwise a
// message on standard error and a non-zero status.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/diskutil/Command.hpp"
#include "tools/diskutil/Verbs.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  auto command = tools::diskutil::parseCommand(arguments);
  if (!command.ok()) {
    std::fprintf(stderr, "diskutil: %s\n", command.error().message.c_str());
    return 1;
  }
  return tools::diskutil::runCommand(*command);
}
