// Approval callbacks: process-wide, asked before every request, the first
// dissenter refuses and the backend never hears of the request.
#include <gtest/gtest.h>

#include <atomic>

#include "Recorder.hpp"
#include "platform/diskarb/DiskArbitration.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"

namespace platform::diskarb {
namespace {

using diskarb_test::Event;
using diskarb_test::Recorder;
using scripted::ScriptedBackend;

// Each test gets one whole loop disk, loop6, with two ntfs partitions: loop6p1 is mounted at
// /media/root/A and loop6p2 is not. The session delivers callbacks on the global dispatch queue.
class ApprovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = ScriptedBackend::create();
    auto whole = ScriptedBackend::loopDisk("loop6", "/tmp/a.img");
    backend->put(whole);
    auto mounted = ScriptedBackend::volume("loop6p1", whole, 1, "ntfs", "A");
    mounted.mountPoints = {"/media/root/A"};
    backend->put(mounted);
    backend->put(ScriptedBackend::volume("loop6p2", whole, 2, "ntfs", "B"));
    session = DASessionCreate(backend);
    DASessionSetDispatchQueue(session, dispatch::globalQueue());
  }

  // Approval callbacks are process-wide, so any left registered would refuse requests in later
  // tests.
  void TearDown() override {
    for (auto token : tokens) DAUnregisterCallback(session, token);
  }

  // start receives a recorder's completion callback. A default Event is returned when nothing
  // arrives, so the checks then fail on its fields instead of crashing.
  Event complete(const std::function<void(DADiskMountCallback)>& start) {
    Recorder recorder;
    start(recorder.completion());
    EXPECT_TRUE(recorder.waitFor(1));
    auto events = recorder.events();
    return events.empty() ? Event{} : events.front();
  }

  DADiskRef disk(const char* name) { return DADiskCreateFromBSDName(session, name); }

  std::shared_ptr<ScriptedBackend> backend;
  DASessionRef session;
  std::vector<DACallbackToken> tokens;
};

// One approval of each kind refuses, and each request must get only the dissenter of its own kind.
TEST_F(ApprovalTest, EachKindRefusesOnlyItsOwnRequests) {
  tokens.push_back(DARegisterDiskMountApprovalCallback(session, [](const DADiskRef&) {
    return DADissenterCreate(kDAReturnNotPermitted, "no mounting");
  }));
  tokens.push_back(DARegisterDiskUnmountApprovalCallback(session, [](const DADiskRef&) {
    return DADissenterCreate(kDAReturnNotPermitted, "no unmounting");
  }));
  tokens.push_back(DARegisterDiskEjectApprovalCallback(
      session, [](const DADiskRef&) { return DADissenterCreate(kDAReturnBusy); }));

  Event mount = complete([&](auto done) { DADiskMount(disk("loop6p2"), std::nullopt, 0, done); });
  EXPECT_EQ(mount.status, kDAReturnNotPermitted);
  EXPECT_EQ(mount.message, "no mounting");
  Event unmount = complete([&](auto done) { DADiskUnmount(disk("loop6p1"), 0, done); });
  EXPECT_EQ(unmount.message, "no unmounting");
  Event eject = complete([&](auto done) { DADiskEject(disk("loop6"), 0, done); });
  EXPECT_EQ(eject.status, kDAReturnBusy);
  EXPECT_FALSE(eject.hasMessage);  // a dissenter without text arrives without text
  EXPECT_TRUE(mount.hasMessage);
  // None of the refused requests reached the backend.
  EXPECT_TRUE(backend->calls().empty());

  // Rename has no approval.
  Event rename = complete([&](auto done) { DADiskRename(disk("loop6p2"), "C", 0, done); });
  // Rename succeeds although all three approvals refuse.
  EXPECT_EQ(rename.status, kDAReturnSuccess);
}

// The first callback is registered on a second session with its own serial queue, and it dissents
// only for loop6p2.
TEST_F(ApprovalTest, ApprovalIsProcessWideAndTheFirstDissenterDecides) {
  auto other = DASessionCreate(backend);
  auto otherQueue = dispatch::makeSerialQueue("test.approval");
  DASessionSetDispatchQueue(other, otherQueue);
  std::atomic<bool> ranOnItsQueue{false};
  std::atomic<int> asked{0};
  auto first = DARegisterDiskMountApprovalCallback(other, [&](const DADiskRef& d) {
    ranOnItsQueue = otherQueue->isCurrent();
    ++asked;
    // Returning nullptr approves.
    return d->bsdName() == "loop6p2" ? DADissenterCreate(kDAReturnNotPermitted, "first") : nullptr;
  });
  tokens.push_back(DARegisterDiskMountApprovalCallback(session, [&](const DADiskRef&) {
    ++asked;
    return DADissenterCreate(kDAReturnNotPermitted, "second");
  }));

  Event refused = complete([&](auto done) { DADiskMount(disk("loop6p2"), std::nullopt, 0, done); });
  EXPECT_EQ(refused.message, "first");
  // The count is 1 because, once the first callback dissented, the second was never asked;
  // ranOnItsQueue shows it ran on its own session's queue.
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(ranOnItsQueue);

  // "first" is unregistered here rather than in TearDown; once it is gone, the remaining callback
  // decides.
  DAUnregisterCallback(other, first);
  Event second = complete([&](auto done) { DADiskMount(disk("loop6p2"), std::nullopt, 0, done); });
  EXPECT_EQ(second.message, "second");
}

TEST_F(ApprovalTest, UnregisteringTheLastApprovalLetsRequestsThrough) {
  // The token is kept out of tokens because the test unregisters it itself.
  auto token = DARegisterDiskMountApprovalCallback(
      session, [](const DADiskRef&) { return DADissenterCreate(kDAReturnNotPermitted, ""); });
  Event refused = complete([&](auto done) { DADiskMount(disk("loop6p2"), std::nullopt, 0, done); });
  EXPECT_EQ(refused.status, kDAReturnNotPermitted);
  EXPECT_EQ(refused.message, "");
  EXPECT_TRUE(refused.hasMessage);  // an empty text stays a text
  DAUnregisterCallback(session, token);
  DAUnregisterCallback(session, token);  // twice: ignored
  Event approved =
      complete([&](auto done) { DADiskMount(disk("loop6p2"), std::nullopt, 0, done); });
  EXPECT_EQ(approved.status, kDAReturnSuccess);
  // Only the approved mount reached the backend.
  ASSERT_EQ(backend->calls().size(), 1u);
}

// The mutex guards seen because the callback may run on the dispatch queue rather than on the test
// thread.
TEST_F(ApprovalTest, ApprovalSeesTheDiskInQuestion) {
  std::mutex mutex;
  std::vector<std::string> seen;
  tokens.push_back(DARegisterDiskUnmountApprovalCallback(session, [&](const DADiskRef& d) {
    std::lock_guard lock(mutex);
    seen.push_back(d->bsdName());
    return nullptr;
  }));
  Event done = complete([&](auto cb) { DADiskUnmount(disk("loop6p1"), 0, cb); });
  EXPECT_EQ(done.status, kDAReturnSuccess);
  std::lock_guard lock(mutex);
  // The callback was asked exactly once, about loop6p1.
  EXPECT_EQ(seen, (std::vector<std::string>{"loop6p1"}));
}

}  // namespace
}  // namespace platform::diskarb
