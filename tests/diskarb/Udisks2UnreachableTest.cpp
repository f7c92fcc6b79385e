// The udisks2 backend without a reachable system bus: no disks, and every
// request ends with kDAReturnNotReady and the reason, without hanging.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Recorder.hpp"
#include "platform/diskarb/DiskArbitration.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"
#include "platform/diskarb/udisks2/Udisks2Backend.hpp"
#include "tests/support/EnvironmentGuard.hpp"

namespace platform::diskarb {
namespace {

constexpr const char* kNoBus = "unix:path=/nonexistent/quellon-test-bus";

TEST(Udisks2Unreachable, NoDisksAndRequestsAreNotReady) {
  std::shared_ptr<Backend> backend;
  platform::Result<void> ready;
  {
    quellon::testsupport::EnvironmentGuard environment;
    environment.set("DBUS_SYSTEM_BUS_ADDRESS", kNoBus);
    backend = udisks2::makeUdisks2Backend();
    ready = backend->ready();
  }
  ASSERT_FALSE(ready.ok());
  EXPECT_EQ(ready.error().code, kDAReturnNotReady);
  EXPECT_NE(ready.error().message.find("system bus"), std::string::npos);
  EXPECT_TRUE(backend->store().all().empty());

  // A disk object from before the outage gets a clear answer, not a hang.
  auto whole = scripted::ScriptedBackend::loopDisk("loop7", "/tmp/x.img");
  backend->store().put(scripted::ScriptedBackend::volume("loop7p1", whole, 1, "ntfs", "X"));
  quellon::testsupport::EnvironmentGuard environment;
  environment.set("DBUS_SYSTEM_BUS_ADDRESS", kNoBus);
  auto session = DASessionCreate(backend);
  DASessionSetDispatchQueue(session, dispatch::globalQueue());
  diskarb_test::Recorder recorder;
  DADiskMount(DADiskCreateFromBSDName(session, "loop7p1"), std::nullopt, 0, recorder.completion());
  ASSERT_TRUE(recorder.waitFor(1));
  EXPECT_EQ(recorder.events()[0].status, kDAReturnNotReady);
}

}  // namespace
}  // namespace platform::diskarb
