/*
 * Probes a device with blkid -p for one tag's bare value, trims trailing newlines and spaces, and
 * yields empty if blkid fails.
 */
#include "tests/support/Blkid.hpp"

#include "tests/support/LoopImage.hpp"

namespace quellon::testsupport {

std::string blkidValue(const std::string& device, const std::string& tag) {
  auto probed = runProgram("blkid", {"-p", "-o", "value", "-s", tag, device});
  std::string value = probed.ok() ? *probed : std::string();
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

}  // namespace quellon::testsupport
