// The shared controller, and a Disk's own requests, whose answers go to the
// shared controller's callbacks. The scripted backend is installed before
// the shared controller is first used.
#include <gtest/gtest.h>

#include <thread>

#include "app/disks/DiskController.hpp"
#include "tests/disks/DiskTestSupport.hpp"

using namespace app::disks;

namespace da = platform::diskarb;
using disks_test::LineCapture;
using disks_test::ResultLog;
using disks_test::waitUntil;
using Scripted = da::scripted::ScriptedBackend;
using da::scripted::Operation;

namespace {

// A function-local static, so the global environment and the tests share one backend that outlives
// each test.
std::shared_ptr<Scripted>& backend() {
  static std::shared_ptr<Scripted> instance;
  return instance;
}

// Installs the backend and its disks once for the whole program. The shared controller is made
// once, so it must find this backend and these disks already in place: sdb with two NTFS volumes
// and sdc, a whole disk that cannot be ejected.
class ScriptedEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    backend() = Scripted::create();
    backend()->install();
    auto whole = Scripted::wholeDisk("sdb");
    backend()->put(whole);
    backend()->put(Scripted::volume("sdb1", whole, 1, "ntfs", "ONE"));
    backend()->put(Scripted::volume("sdb2", whole, 2, "ntfs", "TWO"));
    auto fixed = Scripted::wholeDisk("sdc");
    fixed.drive->ejectable = false;
    backend()->put(fixed);
  }
  void TearDown() override { Scripted::uninstall(); }
};

// Registration happens during static initialisation; googletest takes ownership of the
// environment, and the pointer is kept only so the call runs.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ScriptedEnvironment);

// The shared controller records disks as their appearance arrives, so this first waits for the
// record and then looks it up again. On a timeout the EXPECT fails and null is returned.
DiskPtr known(const std::string& name) {
  auto& controller = DiskController::shared();
  EXPECT_TRUE(waitUntil([&] {
    return controller->findKnownDisk(
               da::DADiskCreateFromBSDName(controller->diskSession(), name)) != nullptr;
  }));
  return controller->findKnownDisk(da::DADiskCreateFromBSDName(controller->diskSession(), name));
}

}  // namespace

// Eight threads race on the first call to shared(), and each must get the same controller.
TEST(SharedController, CreatedOnceFromManyThreads) {
  std::vector<const DiskController*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = DiskController::shared().get(); });
  }
  for (auto& t : threads) t.join();
  for (auto* controller : seen) EXPECT_EQ(controller, seen[0]);
  EXPECT_TRUE(DiskController::shared()->diskSession());
}

TEST(SharedController, DiskMountPassesItsArgumentsAsOptions) {
  auto disk = known("sdb1");
  ASSERT_TRUE(disk);
  LineCapture lines;
  // The recorded options show "-o" dropped and its comma list split, so {"-o", "ro,noatime"}
  // reaches the backend as {"ro", "noatime"}.
  disk->mount(platform::plist::Url::fileUrl("/ignored", true), {"-o", "ro,noatime"});
  ASSERT_TRUE(lines.waitFor("diskMountCallback: No Dissenter"));
  auto calls = backend()->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().operation, Operation::Mount);
  EXPECT_EQ(calls.back().bsdName, "sdb1");
  EXPECT_EQ(calls.back().options, (std::vector<std::string>{"ro", "noatime"}));
}

TEST(SharedController, DiskRequestAnswersRunTheStoredClosure) {
  auto first = known("sdb1");
  auto second = known("sdb2");
  ASSERT_TRUE(first && second);
  for (const auto& name : {"sdb1", "sdb2"}) {
    // A mount point makes each volume open, which both unmounts below need.
    backend()->change(name,
                      [&](da::DiskFacts& f) { f.mountPoints = {std::string("/media/") + name}; });
  }
  ASSERT_TRUE(waitUntil([&] { return known("sdb1")->isOpen() && known("sdb2")->isOpen(); }));
  ResultLog results;
  // Holding answers lets the test pick their order; pending() reaching 2 shows that both requests
  // got to the backend.
  backend()->hold(true);
  second->unmount();
  DiskController::shared()->unmountDisk(first, results.handler("stored"));
  ASSERT_TRUE(waitUntil([&] { return backend()->pending() == 2; }));
  backend()->release(1);  // the Disk's own unmount answers first
  // Only the closure given to unmountDisk writes to the log. The test expects it to have run once
  // the Disk's own unmount alone is answered.
  ASSERT_TRUE(waitUntil([&] { return results.results().size() == 1; }));
  EXPECT_EQ(results.results(), std::vector<std::string>{"stored ok"});
  // The remaining answer is let through so nothing stays pending for the next test.
  backend()->hold(false);
  backend()->release();
}

TEST(SharedController, EjectOfANonEjectableDiskOnlyWritesALine) {
  auto fixed = known("sdc");
  ASSERT_TRUE(fixed);
  auto before = backend()->calls().size();
  LineCapture lines;
  fixed->eject();
  // The refusal is written at once, with no wait, and no call reaches the backend.
  EXPECT_EQ(lines.lines(), std::vector<std::string>{"\"Disk is NOT ejectable!\""});
  EXPECT_EQ(backend()->calls().size(), before);

  // The removable whole disk sdb, by contrast, goes on to the backend as an Eject.
  auto removable = known("sdb");
  removable->eject();
  ASSERT_TRUE(lines.waitFor("diskEjectCallback: No Dissenter"));
  EXPECT_EQ(backend()->calls().back().operation, Operation::Eject);
}
