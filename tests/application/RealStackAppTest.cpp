/*
 * Sets up the fixture on the real stack. SetUp needs the system stack, removes the scripted disk
 * backend, starts this build's helper bus and points the bundle's tool settings at the helper's
 * formatter and checker. TearDown stops that bus before the base teardown. waitForPendingRequests
 * polls the application's shared request gate.
 */
#include "tests/application/RealStackAppTest.hpp"

#include "app/settings/SettingsKeys.hpp"
#include "app/ui/main/DiskRequestGate.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"
#include "quellon/HelperTestPaths.hpp"
#include "tests/support/SystemStack.hpp"

namespace apptest {

void RealStackAppTest::SetUp() {
  QUELLON_REQUIRE_SYSTEM_STACK();
  // Without this, disk requests would still reach the scripted backend instead of udisks2.
  platform::diskarb::scripted::ScriptedBackend::uninstall();
  // Repair and erase go to the helper built here, on its private bus, and
  // run this build's checker and formatter.
  auto bus = quellon::testsupport::HelperTestBus::start();
  // A bus that fails to start stops the setup and reports its error message.
  QUELLON_REQUIRE_SETUP(bus.ok(), bus.ok() ? "" : bus.error().message);
  helperBus = std::move(bus).value();
  useBundle(
      {{std::string(app::settings::kFsInstallPath), "/usr/bin/ntfs-3g"},
       {std::string(app::settings::kNewNtfsExecutablePath), quellon::helper_test::kNtfsFormatter},
       {std::string(app::settings::kNtfsCheckerExecutablePath),
        quellon::helper_test::kNtfsChecker}});
}

void RealStackAppTest::waitForPendingRequests() {
  using Gate = ui::DiskRequestGate;
  uitest::runUntil(
      [] {
        // Done only when no mount, unmount or rename is pending in the gate, or after 30 seconds
        // at the most.
        for (auto kind : {Gate::Kind::Mount, Gate::Kind::Unmount, Gate::Kind::Rename})
          if (Gate::shared().isPending(kind)) return false;
        return true;
      },
      std::chrono::seconds(30));
}

void RealStackAppTest::TearDown() {
  // The bus goes before AppTest's teardown runs.
  helperBus.reset();
  AppTest::TearDown();
}

}  // namespace apptest
