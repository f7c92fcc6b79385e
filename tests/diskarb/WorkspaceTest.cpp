// Unmount and eject of the device at a volume URL, on the scripted backend.
#include <gtest/gtest.h>

#include "platform/diskarb/DiskArbitration.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"

namespace platform::diskarb {
namespace {

using scripted::Operation;
using scripted::Outcome;
using scripted::ScriptedBackend;

// Each test starts from one whole disk, sdd, with two volumes mounted at their own points, so a
// request made through one volume's URL also has to deal with its sibling.
class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = ScriptedBackend::create();
    auto whole = ScriptedBackend::wholeDisk("sdd");
    backend->put(whole);
    auto one = ScriptedBackend::volume("sdd1", whole, 1, "ntfs", "ONE");
    one.mountPoints = {"/media/root/ONE"};
    auto two = ScriptedBackend::volume("sdd2", whole, 2, "exfat", "TWO");
    two.mountPoints = {"/media/root/TWO"};
    backend->put(one);
    backend->put(two);
  }
  std::shared_ptr<ScriptedBackend> backend;
};

// The URL names sdd1, yet three calls are expected (two unmounts and the eject), and the last goes
// to the whole disk sdd, which then has no facts left.
TEST_F(WorkspaceTest, UnmountsEveryVolumeThenEjectsTheDisk) {
  auto result = unmountAndEjectDevice(backend, plist::Url::fileUrl("/media/root/ONE", true), 5);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_FALSE(backend->facts("sdd").has_value());
  auto calls = backend->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls.back().operation, Operation::Eject);
  EXPECT_EQ(calls.back().bsdName, "sdd");
}

// A URL that no volume is mounted at is refused with kDAReturnNotMounted.
TEST_F(WorkspaceTest, FailuresSayWhatWentWrong) {
  auto notMounted =
      unmountAndEjectDevice(backend, plist::Url::fileUrl("/media/root/NONE", true), 5);
  ASSERT_FALSE(notMounted.ok());
  EXPECT_EQ(notMounted.error().code, kDAReturnNotMounted);

  // The sibling sdd2 fails, not the volume the URL names, and that is enough to stop the eject;
  // the tool's own reason must reach the caller's message.
  backend->script(Operation::Unmount, "sdd2", Outcome::failure(kDAReturnBusy, "target is busy"));
  auto busy = unmountAndEjectDevice(backend, plist::Url::fileUrl("/media/root/ONE", true), 5);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().code, kDAReturnBusy);
  EXPECT_NE(busy.error().message.find("target is busy"), std::string::npos);
  EXPECT_TRUE(backend->facts("sdd").has_value());  // not ejected

  // A failed eject must also carry its reason, here the EIO text, into the returned message.
  backend->script(Operation::Eject, "sdd", Outcome::failure(kDAReturnError, "eject failed: EIO"));
  auto ejectFailed =
      unmountAndEjectDevice(backend, plist::Url::fileUrl("/media/root/TWO", true), 5);
  ASSERT_FALSE(ejectFailed.ok());
  EXPECT_NE(ejectFailed.error().message.find("EIO"), std::string::npos);
}

}  // namespace
}  // namespace platform::diskarb
