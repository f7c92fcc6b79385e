// The udisks2 backend without a reachable system bus: no disks, and every
// request ends with kDAReturnNotReady and the reason, without hanging.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Recorder.hpp"
#include "platform/diskarb/DiskArbitration.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"
#include "platform/diskarb/udisks2/Udisks2Backend.hpp"

namespace platform::diskarb {
namespace {

TEST(Udisks2Unreachable, NoDisksAndRequestsAreNotReady) {
  const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  std::string previous = saved ? saved : "";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quellon-test-bus", 1);
  auto backend = udisks2::makeUdisks2Backend();
  auto ready = backend->ready();
  if (saved) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  ASSERT_FALSE(ready.ok());
  EXPECT_EQ(ready.error().code, kDAReturnNotReady);
  EXPECT_NE(ready.error().message.find("system bus"), std::string::npos);
  EXPECT_TRUE(backend->store().all().empty());

  // A disk object from before the outage gets a clear answer, not a hang.
  auto whole = scripted::ScriptedBackend::loopDisk("loop7", "/tmp/x.img");
  backend->store().put(scripted::ScriptedBackend::volume("loop7p1", whole, 1, "ntfs", "X"));
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quellon-test-bus", 1);
  auto session = DASessionCreate(backend);
  DASessionSetDispatchQueue(session, dispatch::globalQueue());
  diskarb_test::Recorder recorder;
  DADiskMount(DADiskCreateFromBSDName(session, "loop7p1"), std::nullopt, 0, recorder.completion());
  ASSERT_TRUE(recorder.waitFor(1));
  if (saved) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  EXPECT_EQ(recorder.events()[0].status, kDAReturnNotReady);
}

}  // namespace
}  // namespace platform::diskarb
