// Status texts, partition names and the udisks2 error mapping.
#include <gtest/gtest.h>

#include "platform/diskarb/DiskArbitration.hpp"
#include "platform/diskarb/udisks2/Errors.hpp"

namespace platform::diskarb {
namespace {

// Statuses are signed 32-bit values. For example, 0xF8DA0001 read as signed is -119930879, the
// same bits the unsigned cast gives back.
TEST(DAReturn, CodesKeepThePlatformValuesAsSignedNumbers) {
  EXPECT_EQ(kDAReturnNotPermitted, -119930872);
  EXPECT_EQ(static_cast<std::uint32_t>(kDAReturnError), 0xF8DA0001u);
  EXPECT_EQ(static_cast<std::uint32_t>(kDAReturnUnsupported), 0xF8DA000Cu);
}

// A known code gives its table text, and kDAReturnSuccess reads "Success". An unknown code is
// named by its signed decimal value: 0xF8DA00FF reads as -119930625.
TEST(DAReturn, DescriptionComesFromTheTableOrNamesTheUnknownCode) {
  struct Case {
    DAReturn status;
    std::string expected;
  };
  const Case cases[] = {
      {kDAReturnNotPermitted, "The operation is not permitted"},
      {kDAReturnBusy, "The disk is busy"},
      {kDAReturnNotPrivileged, "Not privileged"},
      {kDAReturnSuccess, "Success"},
      {static_cast<DAReturn>(0xF8DA00FFu), "Unknown kernel error -119930625"},
      {42, "Unknown kernel error 42"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DAReturnDescription(c.status), c.expected) << c.status;
  }
  // The fallback text belongs to DAReturnDescription alone: DAReturnCopyText gives nullopt for a
  // code that is not in the table.
  EXPECT_FALSE(DAReturnCopyText(42).has_value());
}

// A whole-disk name ending in a digit takes a "p" before the partition number (loop4 gives
// loop4p2, mmcblk0 gives mmcblk0p12); any other name gets the number appended directly (sdb gives
// sdb3). An empty name or partition 0 gives nullopt.
TEST(DAPartitionBSDName, FollowsTheKernelRule) {
  struct Case {
    const char* whole;
    unsigned number;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"loop4", 2, "loop4p2"},       {"sdb", 3, "sdb3"},    {"nvme0n1", 1, "nvme0n1p1"},
      {"mmcblk0", 12, "mmcblk0p12"}, {"", 1, std::nullopt}, {"sda", 0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DAPartitionBSDName(c.whole, c.number), c.expected) << c.whole;
}

// UDisks2 and D-Bus error names map to specific statuses. Both a missing service and a timeout map
// to kDAReturnNotReady, and any name not in the map falls back to kDAReturnError.
TEST(Udisks2Errors, MapToDiskArbitrationStatuses) {
  struct Case {
    const char* name;
    DAReturn status;
  };
  const Case cases[] = {
      {"org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", kDAReturnNotPrivileged},
      {"org.freedesktop.UDisks2.Error.DeviceBusy", kDAReturnBusy},
      {"org.freedesktop.UDisks2.Error.OptionNotPermitted", kDAReturnNotPermitted},
      {"org.freedesktop.UDisks2.Error.NotMounted", kDAReturnNotMounted},
      {"org.freedesktop.UDisks2.Error.NotSupported", kDAReturnUnsupported},
      {"org.freedesktop.UDisks2.Error.Failed", kDAReturnError},
      {"org.freedesktop.DBus.Error.ServiceUnknown", kDAReturnNotReady},
      {"org.freedesktop.DBus.Error.UnknownObject", kDAReturnNotFound},
      {"System.Error.ETIMEDOUT", kDAReturnNotReady},
      {"com.example.Something", kDAReturnError},
  };
  for (const auto& c : cases) EXPECT_EQ(udisks2::statusForError(c.name), c.status) << c.name;
}

TEST(DADissenter, CarriesStatusAndText) {
  auto dissenter = DADissenterCreate(kDAReturnBusy, "in use");
  EXPECT_EQ(DADissenterGetStatus(dissenter), kDAReturnBusy);
  EXPECT_EQ(DADissenterGetStatusString(dissenter), "in use");
  // A dissenter created without text has no status string at all, not an empty one.
  EXPECT_FALSE(DADissenterGetStatusString(DADissenterCreate(kDAReturnError)).has_value());
  // A null dissenter reads as success.
  EXPECT_EQ(DADissenterGetStatus(nullptr), kDAReturnSuccess);
}

}  // namespace
}  // namespace platform::diskarb
