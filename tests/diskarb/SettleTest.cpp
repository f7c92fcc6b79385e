// Waiting for udisks2 to show a finished request's new state: the request
// succeeds only once the state shows, and fails with a message that says what
// did not happen when it never does (no real stack needed: the cache here is
// a mutex, a condition variable and one disk's facts).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "platform/diskarb/Return.hpp"
#include "platform/diskarb/udisks2/Settle.hpp"

namespace platform::diskarb::udisks2 {
namespace {

using namespace std::chrono_literals;
using Kind = ExpectedChange::Kind;

// The starting state for every case: loop7p1, labelled OLD and mounted at /media/root/OLD. Each
// case then changes this state, or leaves it alone.
DiskFacts mountedVolume() {
  DiskFacts facts;
  facts.bsdName = "loop7p1";
  facts.idLabel = "OLD";
  facts.mountPoints = {"/media/root/OLD"};
  return facts;
}

// What happens to the disk while the request waits.
enum class Meanwhile {
  Nothing,
  Mounts,
  Unmounts,
  Relabels,
  // Resets the optional, so the lookup given to waitForChange returns null.
  GoesAway,
  // udisks2 shows a long label faithfully for its first 63 bytes only.
  ShowsLongLabelWithAStrayByte,
  ShowsLongLabelCut,
  ShowsAnotherLongLabel,
};

// 128 bytes, well past the 63 bytes that udisks2 shows faithfully.
const std::string kLong(128, 'n');

struct Case {
  const char* title;
  Kind kind;
  // The state the request expects: a mount point for Mounted, a label for Renamed, empty for
  // Unmounted and Ejected.
  std::string value;
  Meanwhile meanwhile;
  DAReturn status;           // kDAReturnSuccess for success
  const char* message = "";  // a part of the failure's text
};

// Every case except GoesAway dereferences the disk, so each one relies on the disk still being
// present when it runs.
void apply(Meanwhile meanwhile, std::optional<DiskFacts>& disk) {
  switch (meanwhile) {
    case Meanwhile::Nothing:
      break;
    case Meanwhile::Mounts:
      disk->mountPoints.push_back("/media/root/NEW");
      break;
    case Meanwhile::Unmounts:
      disk->mountPoints.clear();
      break;
    case Meanwhile::Relabels:
      disk->idLabel = "NEW";
      break;
    case Meanwhile::GoesAway:
      disk.reset();
      break;
    case Meanwhile::ShowsLongLabelWithAStrayByte:
      // Still 128 bytes: the first 63 match kLong, the byte at index 63 differs, and the rest
      // match. A request for kLong must count this as shown.
      disk->idLabel = kLong.substr(0, 63) + '\x04' + kLong.substr(64);
      break;
    case Meanwhile::ShowsLongLabelCut:
      // Only the 63-byte prefix of kLong, as udisks2 shows it for a long label.
      disk->idLabel = kLong.substr(0, 63);
      break;
    case Meanwhile::ShowsAnotherLongLabel:
      // Also 63 bytes, but the last one differs from kLong's, so even a comparison of the first 63
      // bytes fails.
      disk->idLabel = std::string(62, 'n') + "x";
      break;
  }
}

class SettleTest : public ::testing::TestWithParam<Case> {};

TEST_P(SettleTest, CompletesOnlyWhenTheNewStateShows) {
  const Case& c = GetParam();
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<DiskFacts> disk = mountedVolume();

  // The change arrives on another thread, as udisks2's signals do.
  std::thread bus([&] {
    std::this_thread::sleep_for(30ms);
    std::lock_guard lock(mutex);
    apply(c.meanwhile, disk);
    changed.notify_all();
  });
  // The 400 ms limit is the figure the expected failure texts quote.
  const auto timeout = 400ms;
  const auto started = std::chrono::steady_clock::now();
  Result<void> result;
  {
    std::unique_lock lock(mutex);
    // The lookup lambda runs under the held lock and gives null once the disk has gone, which lets
    // the wait tell a vanished disk from one that never changed.
    result = waitForChange(lock, changed, timeout, {c.kind, "loop7p1", c.value},
                           [&]() -> const DiskFacts* { return disk ? &*disk : nullptr; });
  }
  const auto waited = std::chrono::steady_clock::now() - started;
  // The join comes before any assertion, so an early return from ASSERT cannot destroy the mutex,
  // condition variable or disk while the thread still uses them.
  bus.join();

  if (c.status == kDAReturnSuccess) {
    ASSERT_TRUE(result.ok()) << result.error().message;
    // Finishing before the timeout shows that the wait wakes on the notification and does not
    // sleep out its full limit.
    EXPECT_LT(waited, timeout) << "the wait goes on after the state showed";
    return;
  }
  ASSERT_FALSE(result.ok()) << "reported as done";
  EXPECT_EQ(result.error().code, c.status);
  EXPECT_NE(result.error().message.find(c.message), std::string::npos) << result.error().message;
}

// The rows cover more than the plain shows-or-never-shows cases. An unmounted disk that goes away
// counts as unmounted; an eject is shown only by the disk going away, so a mere unmount does not
// count; and a disappearance during a mount or rename fails with kDAReturnNotFound.
INSTANTIATE_TEST_SUITE_P(
    Requests, SettleTest,
    ::testing::Values(
        Case{"MountShows", Kind::Mounted, "/media/root/NEW", Meanwhile::Mounts, kDAReturnSuccess},
        Case{"MountNeverShows", Kind::Mounted, "/media/root/NEW", Meanwhile::Nothing,
             kDAReturnError,
             "/dev/loop7p1 was mounted at /media/root/NEW, but the mount point did not show "
             "within 400 milliseconds."},
        Case{"MountedDiskGoesAway", Kind::Mounted, "/media/root/NEW", Meanwhile::GoesAway,
             kDAReturnNotFound, "/dev/loop7p1 went away while it was being mounted."},
        Case{"UnmountShows", Kind::Unmounted, "", Meanwhile::Unmounts, kDAReturnSuccess},
        Case{"UnmountedDiskGoesAway", Kind::Unmounted, "", Meanwhile::GoesAway, kDAReturnSuccess},
        Case{"UnmountNeverShows", Kind::Unmounted, "", Meanwhile::Nothing, kDAReturnError,
             "/dev/loop7p1 was unmounted, but it still shows as mounted after 400 milliseconds."},
        Case{"RenameShows", Kind::Renamed, "NEW", Meanwhile::Relabels, kDAReturnSuccess},
        Case{"RenameNeverShows", Kind::Renamed, "NEW", Meanwhile::Nothing, kDAReturnError,
             "was given the name \"NEW\", but the new name did not show within 400 "
             "milliseconds."},
        Case{"LongNameShowsWithAStrayByte", Kind::Renamed, kLong,
             Meanwhile::ShowsLongLabelWithAStrayByte, kDAReturnSuccess},
        Case{"LongNameShowsCut", Kind::Renamed, kLong, Meanwhile::ShowsLongLabelCut,
             kDAReturnSuccess},
        Case{"LongNameNeverShows", Kind::Renamed, kLong, Meanwhile::ShowsAnotherLongLabel,
             kDAReturnError, "but the new name did not show"},
        Case{"RenamedDiskGoesAway", Kind::Renamed, "NEW", Meanwhile::GoesAway, kDAReturnNotFound,
             "went away while it was being renamed."},
        Case{"EjectShows", Kind::Ejected, "", Meanwhile::GoesAway, kDAReturnSuccess},
        Case{"EjectNeverShows", Kind::Ejected, "", Meanwhile::Unmounts, kDAReturnError,
             "/dev/loop7p1 was ejected, but it is still present after 400 milliseconds."}),
    [](const auto& row) { return std::string(row.param.title); });

// Nothing ever notifies, so the full one-second limit passes. The failure text states a
// whole-second limit in seconds, singular for one, rather than as milliseconds.
TEST(SettleText, WholeSecondsAreSaidInSeconds) {
  std::mutex mutex;
  std::condition_variable changed;
  DiskFacts facts = mountedVolume();
  std::unique_lock lock(mutex);
  auto result =
      waitForChange(lock, changed, 1s, {Kind::Unmounted, "loop7p1", ""}, [&] { return &facts; });
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().message.find("after 1 second."), std::string::npos)
      << result.error().message;
}

}  // namespace
}  // namespace platform::diskarb::udisks2
