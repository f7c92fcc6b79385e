// Requests with one pending completion per kind, the completion callbacks and
// their console lines, the eject of a whole disk, the workspace
// unmount-and-eject, status texts and the error type.
#include <gtest/gtest.h>

#include <future>

#include "app/disks/DiskController.hpp"
#include "platform/diskarb/Keys.hpp"
#include "platform/diskarb/Return.hpp"
#include "tests/disks/DiskTestSupport.hpp"

using namespace app::disks;

namespace da = platform::diskarb;
namespace plist = platform::plist;
using disks_test::LineCapture;
using disks_test::RecordingDelegate;
using disks_test::ResultLog;
using disks_test::waitUntil;
using Scripted = da::scripted::ScriptedBackend;
using da::scripted::Operation;
using da::scripted::Outcome;

namespace {

// Decimal text of the not-permitted status. The result handler appends it after the error code in
// lines such as "mount failed 0 <status>".
const std::string kNotPermitted = std::to_string(da::kDAReturnNotPermitted);

// Turns the backend's recorded calls into "operation bsdName" strings in call order, so tests can
// compare requests against plain vectors. Any operation other than mount, unmount or eject prints
// as rename.
std::vector<std::string> callsOf(const Scripted& backend) {
  std::vector<std::string> out;
  for (const auto& call : backend.calls()) {
    const char* op = call.operation == Operation::Mount     ? "mount"
                     : call.operation == Operation::Unmount ? "unmount"
                     : call.operation == Operation::Eject   ? "eject"
                                                            : "rename";
    out.push_back(std::string(op) + " " + call.bsdName);
  }
  return out;
}

}  // namespace

// Each test starts with a controller that holds a recording mount delegate and knows four disks:
// the whole disk sdb and the partitions sdb1 to sdb3 that the tests use by name.
class DiskOperationsTest : public disks_test::ScriptedDisks {
 protected:
  void SetUp() override {
    ScriptedDisks::SetUp();
    recorder = std::make_shared<RecordingDelegate>();
    controller = DiskController::create();
    controller->setMountDelegate(recorder);
    addUsbDisk("sdb", 3);
    // Until all four disks are known, known() can return null for a name the test expects, so
    // nothing runs before this wait succeeds.
    ASSERT_TRUE(waitUntil([&] { return controller->knownDisks().size() == 4; }));
  }
  void TearDown() override {
    // The controller is released before the scripted base is torn down, the reverse of the order
    // in SetUp.
    disks_test::releaseController(controller);
    ScriptedDisks::TearDown();
  }
  DiskPtr known(const std::string& name) {
    // Builds a fresh disk reference from the BSD name in the controller's session and asks the
    // controller for its own object. The result is null once the controller no longer knows the
    // name, and the vanished-disk test relies on that.
    return controller->findKnownDisk(da::DADiskCreateFromBSDName(controller->diskSession(), name));
  }
  bool waitResults(const ResultLog& log, std::size_t n) {
    // Uses at least n rather than exactly n, so an unexpected extra result still ends the wait and
    // then fails the exact comparison instead of timing out.
    return waitUntil([&] { return log.results().size() >= n; });
  }
  // Mounts through the backend and waits until the known disk reads as open.
  void mountAndWait(const std::string& name) {
    backend->change(name, [&](da::DiskFacts& f) { f.mountPoints = {"/media/scripted/" + name}; });
    // The open state arrives asynchronously, so the condition looks the disk up again on every
    // poll instead of keeping one pointer that could go stale.
    ASSERT_TRUE(waitUntil([&] { return known(name) && known(name)->isOpen(); }));
  }

  std::shared_ptr<RecordingDelegate> recorder;
  std::shared_ptr<DiskController> controller;
  ResultLog results;
};

// With nothing scripted, the mount succeeds. The closure sees "mount ok", the backend gets exactly
// one mount, the delegate hears of it once, and the callback writes exactly one line.
TEST_F(DiskOperationsTest, MountSucceedsThroughTheStoredClosure) {
  LineCapture lines;
  controller->mountDisk(known("sdb1"), results.handler("mount"));
  ASSERT_TRUE(waitResults(results, 1));
  EXPECT_EQ(results.results(), std::vector<std::string>{"mount ok"});
  EXPECT_EQ(callsOf(*backend), std::vector<std::string>{"mount sdb1"});
  EXPECT_EQ(recorder->calls(), std::vector<std::string>{"mounted sdb1"});
  ASSERT_TRUE(lines.waitFor("diskMountCallback: No Dissenter"));
  EXPECT_EQ(lines.count("diskMountCallback"), 1u);
}

// A scripted refusal reaches the closure as error code 0 with the status. The callback writes the
// status with its description and the service's text once each, and the delegate is told the mount
// was refused.
TEST_F(DiskOperationsTest, RefusedMountReportsTheStatusOnceAndEmptiesTheSlot) {
  LineCapture lines;
  backend->script(Operation::Mount, "sdb1",
                  Outcome::failure(da::kDAReturnNotPermitted, "not allowed here"));
  controller->mountDisk(known("sdb1"), results.handler("mount"));
  ASSERT_TRUE(waitResults(results, 1));
  EXPECT_EQ(results.results(), std::vector<std::string>{"mount failed 0 " + kNotPermitted});
  EXPECT_EQ(lines.count("Dissenter status: -119930872, " +
                        daReturnDescription(da::kDAReturnNotPermitted)),
            1u);
  EXPECT_EQ(lines.count("Dissenter status string: not allowed here"), 1u);
  EXPECT_EQ(recorder->calls(), std::vector<std::string>{"mounted sdb1 refused"});

  // The slot is empty now: a second answer is only written.
  controller->diskMountCallback(known("sdb1")->diskRef(), nullptr);
  // The callback was run directly with no dissenter after the closure had already run. The result
  // count stays at one, and the only trace of that answer is its "No Dissenter" line.
  EXPECT_EQ(results.results().size(), 1u);
  EXPECT_EQ(lines.count("diskMountCallback: No Dissenter"), 1u);
}

// The service's text (for a refused NTFS mount, the file system's reason)
// reaches the caller with the status, for every kind that can be refused.
TEST_F(DiskOperationsTest, TheDissentersTextReachesTheClosure) {
  // One reason string is scripted for every kind, so each check can compare the closure's error
  // text with it exactly.
  const std::string reason = "The NTFS volume is hibernated; it cannot be mounted read-write.";
  mountAndWait("sdb2");
  struct Case {
    Operation operation;
    std::string bsdName;
  };
  // sdb2 is mounted first so its unmount has an open volume. The eject case is requested through
  // partition sdb3 but scripted on the whole disk sdb, because the eject goes to the whole disk.
  for (const auto& c : {Case{Operation::Mount, "sdb1"}, Case{Operation::Unmount, "sdb2"},
                        Case{Operation::Rename, "sdb3"}, Case{Operation::Eject, "sdb"}}) {
    backend->script(c.operation, c.bsdName, Outcome::failure(da::kDAReturnNotPermitted, reason));
    // A fresh promise for each case. If the closure ran twice, the second set_value would throw,
    // so a double answer shows up as a failure.
    std::promise<DiskResult> answered;
    auto done = [&](const DiskResult& r) { answered.set_value(r); };
    if (c.operation == Operation::Mount) controller->mountDisk(known(c.bsdName), done);
    if (c.operation == Operation::Unmount) controller->unmountDisk(known(c.bsdName), done);
    if (c.operation == Operation::Rename) controller->renameDisk(known(c.bsdName), "X", done);
    if (c.operation == Operation::Eject) controller->ejectWholeDisk(known("sdb3"), done);
    auto result = answered.get_future();
    // The ten-second bound keeps a lost answer from hanging the run. The streamed BSD name
    // identifies which case failed.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.bsdName;
    auto error = result.get().error();
    ASSERT_TRUE(error) << c.bsdName;
    EXPECT_EQ(error->status(), da::kDAReturnNotPermitted);
    EXPECT_EQ(error->statusString(), reason) << c.bsdName;
    EXPECT_EQ(error->localizedDescription(), reason) << c.bsdName;
    // rfind with position 0 only matches at the start, so this checks that the error message
    // begins with the reason.
    EXPECT_EQ(error->asError().message.rfind(reason, 0), 0u) << c.bsdName;
  }
}

// Answers are fed straight into the callbacks with a busy dissenter that has no text. Each
// callback writes its name and then only the status number, with no description and no
// status-string line.
TEST_F(DiskOperationsTest, UnmountAndEjectDissentersWriteTheStatusOnly) {
  LineCapture lines;
  auto dissenter = da::DADissenterCreate(da::kDAReturnBusy, std::nullopt);
  controller->diskUnmountCallback(known("sdb1")->diskRef(), dissenter);
  controller->diskEjectCallback(known("sdb")->diskRef(), dissenter);
  const std::string status = "Dissenter status: " + std::to_string(da::kDAReturnBusy);
  EXPECT_EQ(lines.lines(),
            (std::vector<std::string>{"diskUnmountCallback", status, "diskEjectCallback", status}));
}

// hold(true) keeps both unmount requests pending. The second request replaces the first closure in
// the single unmount slot, so "first" is never reported.
TEST_F(DiskOperationsTest, ASecondRequestReplacesTheFirstClosure) {
  mountAndWait("sdb1");
  backend->hold(true);
  controller->unmountDisk(known("sdb1"), results.handler("first"));
  controller->unmountDisk(known("sdb1"), results.handler("second"));
  ASSERT_TRUE(waitUntil([&] { return backend->pending() == 2; }));

  LineCapture lines;
  // Releasing one answer runs the stored "second" closure and empties the slot. The second answer
  // then finds nothing to call and only writes its line, which is why two lines appear but only
  // one result.
  backend->release(1);
  ASSERT_TRUE(waitResults(results, 1));
  backend->release(1);
  ASSERT_TRUE(waitUntil([&] { return lines.count("diskUnmountCallback: No Dissenter") == 2; }));
  EXPECT_EQ(results.results(), std::vector<std::string>{"second ok"});
}

// Mount and rename keep separate slots, so holding both at once loses neither closure. Results are
// sorted because the order in which the two answers arrive is not fixed.
TEST_F(DiskOperationsTest, KindsDoNotDisturbEachOther) {
  backend->hold(true);
  controller->mountDisk(known("sdb1"), results.handler("mount"));
  controller->renameDisk(known("sdb2"), "NEW", results.handler("rename"));
  ASSERT_TRUE(waitUntil([&] { return backend->pending() == 2; }));
  backend->release();
  ASSERT_TRUE(waitResults(results, 2));
  auto got = results.results();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"mount ok", "rename ok"}));
}

// sdz9 is not a known disk. Its answer writes nothing, tells no delegate and leaves the pending
// mount closure in place, and the real answer later reaches that closure.
TEST_F(DiskOperationsTest, AnswerForAnUnknownDiskKeepsTheClosure) {
  backend->hold(true);
  controller->mountDisk(known("sdb1"), results.handler("mount"));
  LineCapture lines;
  controller->diskMountCallback(
      std::make_shared<const da::DADisk>(controller->diskSession(), "sdz9"), nullptr);
  EXPECT_TRUE(lines.lines().empty());
  EXPECT_TRUE(recorder->calls().empty());
  EXPECT_TRUE(results.results().empty());
  ASSERT_TRUE(waitUntil([&] { return backend->pending() == 1; }));
  backend->release();
  ASSERT_TRUE(waitResults(results, 1));
  EXPECT_EQ(results.results(), std::vector<std::string>{"mount ok"});
}

// A disk that goes away before its answer (a loop detached under a pending
// mount, the file-system daemon killed) is no longer known when the answer
// comes: the answer still reaches the stored closure, exactly once.
class AnswerForAVanishedDiskTest : public DiskOperationsTest,
                                   public ::testing::WithParamInterface<Operation> {};

TEST_P(AnswerForAVanishedDiskTest, ReachesTheStoredClosureOnce) {
  const Operation operation = GetParam();
  // An unmount needs an open volume, so sdb1 is mounted before requests are held.
  if (operation == Operation::Unmount) mountAndWait("sdb1");
  backend->hold(true);
  auto disk = known("sdb1");
  switch (operation) {
    case Operation::Mount:
      controller->mountDisk(disk, results.handler("request"));
      break;
    case Operation::Unmount:
      controller->unmountDisk(disk, results.handler("request"));
      break;
    case Operation::Rename:
      controller->renameDisk(disk, "NEW", results.handler("request"));
      break;
    case Operation::Eject:
      controller->ejectWholeDisk(disk, results.handler("request"));
      break;
  }
  // Waiting for one pending request makes sure the request reached the backend before the disk is
  // removed under it.
  ASSERT_TRUE(waitUntil([&] { return backend->pending() == 1; }));
  backend->remove("sdb1");
  ASSERT_TRUE(waitUntil([&] { return !known("sdb1"); }));
  backend->release();
  ASSERT_TRUE(waitResults(results, 1)) << "the caller waits forever";
  // The held answer comes back with the not-found status for the removed device, and it still
  // reaches the closure as error code 0.
  EXPECT_EQ(results.results(),
            std::vector<std::string>{"request failed 0 " + std::to_string(da::kDAReturnNotFound)});
  // The closure left its slot: a later answer of the same kind finds it empty.
  auto other = known("sdb2");
  ASSERT_TRUE(other);
  // The same kind of answer for another known disk must find the slot empty, so the result count
  // stays at one.
  if (operation == Operation::Mount) controller->diskMountCallback(other->diskRef(), nullptr);
  if (operation == Operation::Unmount) controller->diskUnmountCallback(other->diskRef(), nullptr);
  if (operation == Operation::Rename) controller->diskRenameCallback(other->diskRef(), nullptr);
  EXPECT_EQ(results.results().size(), 1u);
}

// Only mount, unmount and rename are instantiated. The name generator still covers Eject, which
// falls out of the switch to the trailing return, so every enumerator has a return path.
INSTANTIATE_TEST_SUITE_P(Kinds, AnswerForAVanishedDiskTest,
                         ::testing::Values(Operation::Mount, Operation::Unmount, Operation::Rename),
                         [](const auto& kind) {
                           switch (kind.param) {
                             case Operation::Mount:
                               return std::string("Mount");
                             case Operation::Unmount:
                               return std::string("Unmount");
                             case Operation::Rename:
                               return std::string("Rename");
                             case Operation::Eject:
                               break;
                           }
                           return std::string("Eject");
                         });

TEST_F(DiskOperationsTest, RenameWritesDebugLinesWithOrWithoutAClosure) {
  LineCapture lines;
  // With a null disk and no dissenter, the rename callback still writes both of its lines. Unlike
  // the other callbacks, its lines come out in quotes.
  controller->diskRenameCallback(nullptr, nullptr);
  EXPECT_EQ(lines.lines(),
            (std::vector<std::string>{"\"diskRenameCallback\"",
                                      "\"diskRenameCallback: No Dissenter, rename success\""}));
  lines.clear();
  // The refused rename writes its status line with only the description in quotes, not the number.
  // The closure gets code 0 with the not-writable status.
  backend->script(Operation::Rename, "sdb2", Outcome::failure(da::kDAReturnNotWritable, "ro"));
  controller->renameDisk(known("sdb2"), "X", results.handler("rename"));
  ASSERT_TRUE(waitResults(results, 1));
  EXPECT_EQ(results.results(), std::vector<std::string>{"rename failed 0 " +
                                                        std::to_string(da::kDAReturnNotWritable)});
  EXPECT_EQ(
      lines.count("\"Dissenter status: " + daReturnDescription(da::kDAReturnNotWritable) + "\""),
      1u);
  EXPECT_TRUE(recorder->calls().empty()) << "rename tells no delegate";
}

TEST_F(DiskOperationsTest, EjectRunsTheClosureBeforeItsLine) {
  LineCapture lines;
  // The closure writes its own console line, so the order of the captured lines shows whether the
  // closure ran before the callback's own line.
  controller->ejectWholeDisk(known("sdb2"), [](const DiskResult& result) {
    console::plainLine(result.ok() ? "closure ok" : "closure failed");
  });
  ASSERT_TRUE(lines.waitFor("diskEjectCallback: No Dissenter"));
  auto all = lines.lines();
  auto closure = std::find(all.begin(), all.end(), "closure ok");
  auto line = std::find(all.begin(), all.end(), "diskEjectCallback: No Dissenter");
  ASSERT_NE(closure, all.end());
  EXPECT_LT(closure, line);
  // No volume was open: the whole disk is ejected at once.
  EXPECT_EQ(callsOf(*backend), std::vector<std::string>{"eject sdb"});
}

// With sdb1 and sdb3 open, ejecting through sdb1 first unmounts both volumes and ejects sdb only
// after both unmount answers arrive. The request runs on another thread, and the test does not
// rely on it returning while answers are held.
TEST_F(DiskOperationsTest, EjectWholeDiskWaitsForEveryOpenVolume) {
  mountAndWait("sdb1");
  mountAndWait("sdb3");
  backend->hold(true);
  auto done = std::async(std::launch::async, [&] {
    controller->ejectWholeDisk(known("sdb1"), results.handler("eject"));
  });
  ASSERT_TRUE(waitUntil([&] { return backend->pending() == 2; }));
  auto unmounts = callsOf(*backend);
  std::sort(unmounts.begin(), unmounts.end());  // the two requests run side by side
  EXPECT_EQ(unmounts, (std::vector<std::string>{"unmount sdb1", "unmount sdb3"}));
  backend->release(1);
  // After only one unmount answer, a 0.2 second wait must not see a third backend call.
  EXPECT_FALSE(waitUntil([&] { return backend->calls().size() == 3; }, 0.2))
      << "ejected before every unmount answered";
  backend->release(1);
  ASSERT_TRUE(waitUntil([&] { return backend->calls().size() == 3; }));
  EXPECT_EQ(callsOf(*backend).back(), "eject sdb");
  // Turning hold off and releasing lets the pending eject answer, and lets the async call finish
  // within the five-second bound.
  backend->hold(false);
  backend->release();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_TRUE(waitResults(results, 1));
  EXPECT_EQ(results.results(), std::vector<std::string>{"eject ok"});
}

TEST_F(DiskOperationsTest, EjectWholeDiskGoesOnAfterAFailedUnmount) {
  mountAndWait("sdb2");
  // A busy unmount does not stop the whole-disk eject. The closure gets the busy status under code
  // 0, and the eject callback still writes its line once.
  backend->script(Operation::Unmount, "sdb2", Outcome::failure(da::kDAReturnBusy, "in use"));
  LineCapture lines;
  controller->ejectWholeDisk(known("sdb2"), results.handler("eject"));
  ASSERT_TRUE(waitResults(results, 1));
  EXPECT_EQ(callsOf(*backend), std::vector<std::string>{"unmount sdb2"});
  // The eject was asked for all the same; disk arbitration refuses it while
  // the volume stays mounted.
  EXPECT_EQ(lines.count("diskEjectCallback"), 1u);
  EXPECT_EQ(results.results(),
            std::vector<std::string>{"eject failed 0 " + std::to_string(da::kDAReturnBusy)});
}

TEST_F(DiskOperationsTest, EjectWithoutAKnownWholeDiskFailsAtOnceAndOnlyOnce) {
  // A disk object whose device is not present: no whole disk.
  auto ghost = Disk::createWithSnapshots(
      std::make_shared<const da::DADisk>(controller->diskSession(), "sdq1"), false, std::nullopt,
      std::nullopt);
  // The failure comes back before the call returns, with code 3 and no status, and no backend
  // request is made.
  controller->ejectWholeDisk(ghost, results.handler("eject"));
  EXPECT_EQ(results.results(), std::vector<std::string>{"eject failed 3"});
  EXPECT_TRUE(backend->calls().empty());
  // A later eject answer does not run the closure a second time.
  controller->diskEjectCallback(known("sdb")->diskRef(), nullptr);
  EXPECT_EQ(results.results().size(), 1u);
}

// One workspace row: a readable name, whether sdb3 is mounted first, an optional scripted unmount
// outcome, the expected result line and the expected backend calls.
struct WorkspaceCase {
  const char* name;
  bool mounted;
  std::optional<Outcome> unmount;
  std::string result;
  std::vector<std::string> calls;
};

class UnmountAndEjectVolumeTest : public DiskOperationsTest,
                                  public ::testing::WithParamInterface<WorkspaceCase> {};

TEST_P(UnmountAndEjectVolumeTest, CompletesDirectly) {
  const auto& c = GetParam();
  if (c.mounted) mountAndWait("sdb3");
  if (c.unmount) backend->script(Operation::Unmount, "sdb3", *c.unmount);
  std::optional<DiskResult> got;
  controller->unmountAndEjectVolume(known("sdb3"), [&](const DiskResult& r) { got = r; });
  // The completion must have run before unmountAndEjectVolume returns. The stored result is then
  // formatted through a fresh log to compare it as text.
  ASSERT_TRUE(got) << "the completion is called before the call returns";
  ResultLog log;
  log.handler("workspace")(*got);
  EXPECT_EQ(log.results(), std::vector<std::string>{c.result});
  EXPECT_EQ(callsOf(*backend), c.calls);
  // Only the refused row reaches this check. Its workspace description must carry the scripted
  // "volume busy" text.
  if (!got->ok() && got->error()->kind() == DiskDisenterError::Kind::nsworkspaceError) {
    EXPECT_NE(got->error()->workspaceDescription().find("busy"), std::string::npos)
        << got->error()->workspaceDescription();
  }
}

// Not mounted gives code 2 with no request. Mounted unmounts sdb3 and then ejects the whole disk
// sdb. A refused unmount gives code 1 and no eject.
INSTANTIATE_TEST_SUITE_P(
    Table, UnmountAndEjectVolumeTest,
    ::testing::Values(
        WorkspaceCase{
            "not mounted: no service is asked", false, std::nullopt, "workspace failed 2", {}},
        WorkspaceCase{"mounted", true, std::nullopt, "workspace ok", {"unmount sdb3", "eject sdb"}},
        WorkspaceCase{"refused unmount carries the workspace text",
                      true,
                      Outcome::failure(da::kDAReturnBusy, "volume busy"),
                      "workspace failed 1",
                      {"unmount sdb3"}}));

TEST_F(DiskOperationsTest, RequestWithoutADiskFailsWithoutTouchingTheSlot) {
  // A null disk fails at once with code 0 and the bad-argument status, which is why no wait comes
  // before the check.
  controller->mountDisk(nullptr, results.handler("nothing"));
  EXPECT_EQ(results.results(), std::vector<std::string>{"nothing failed 0 " +
                                                        std::to_string(da::kDAReturnBadArgument)});
}

// ---- texts and the error type ----------------------------------------------------------

TEST(DiskStatusText, KnownCodesHaveTheirTextOthersAreUnknown) {
  // A known code gets exactly the text the service's copy function returns for it.
  EXPECT_EQ(daReturnDescription(da::kDAReturnNotPermitted),
            *da::DAReturnCopyText(da::kDAReturnNotPermitted));
  // The unsigned constant is cast to a signed 32-bit value, so the unknown-code text prints it as
  // a negative number.
  EXPECT_EQ(daReturnDescription(static_cast<std::int32_t>(0xE0001234u)),
            "Unknown kernel error -536866252");
  EXPECT_EQ(daReturnDescription(12345), "Unknown kernel error 12345");
}

// The four error cases take codes 0 to 3 in this order. Each has the same generic description with
// only its code changing, and asError keeps that code.
TEST(DiskDisenterErrorTest, CasesHaveTheirOrderAsCodeAndAGenericText) {
  struct Case {
    DiskDisenterError error;
    int code;
  };
  for (const auto& c : {Case{DiskDisenterError::daDissenter(da::kDAReturnNotPermitted), 0},
                        Case{DiskDisenterError::nsworkspace("gone"), 1},
                        Case{DiskDisenterError::volumeNotMounted(), 2},
                        Case{DiskDisenterError::volumeHaveNoWholeDisk(), 3}}) {
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.localizedDescription(),
              "The operation couldn\u2019t be completed. (Quellon_Pro.DiskDisenterError error " +
                  std::to_string(c.code) + ".)");
    EXPECT_EQ(c.error.asError().code, c.code);
  }
  EXPECT_EQ(DiskDisenterError::daDissenter(-5).status(), -5);
  // An empty dissenter text is no text: the generic one stays.
  EXPECT_EQ(DiskDisenterError::daDissenter(-5, "").statusString(), std::nullopt);
  EXPECT_EQ(DiskDisenterError::daDissenter(-5, "").localizedDescription(),
            DiskDisenterError::daDissenter(-5).localizedDescription());
  // The workspace text appears in parentheses in the converted error's message.
  EXPECT_NE(DiskDisenterError::nsworkspace("gone").asError().message.find("(gone)"),
            std::string::npos);
}
