#include "platform/iokit/PlatformUuid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

// The id is this application's own: well formed, the same on every call, and
// never the raw machine id. A machine without a machine id has none.
TEST(PlatformUuid, IsStableWellFormedAndNotTheRawMachineId) {
  std::ifstream in("/etc/machine-id");
  std::string raw;
  auto id = platform::iokit::platformUuid();
  if (!(in >> raw) || raw.size() != 32) {
    EXPECT_EQ(id, std::nullopt) << "no machine id here, yet an id came back";
    return;
  }
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(std::regex_match(
      *id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << *id;
  EXPECT_EQ(platform::iokit::platformUuid(), id);
  std::string compact = *id;
  compact.erase(std::remove(compact.begin(), compact.end(), '-'), compact.end());
  std::transform(raw.begin(), raw.end(), raw.begin(), ::toupper);
  EXPECT_NE(compact, raw);
}
