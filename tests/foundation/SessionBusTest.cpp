#include "platform/foundation/SessionBus.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/dispatch/Dispatch.hpp"
#include "tests/support/PrivateSessionBus.hpp"

namespace foundation = platform::foundation;
namespace dispatch = platform::dispatch;
using foundation::NameClaim;
using foundation::SessionBus;

namespace {

// A private session bus (dbus-daemon) for the test, stopped afterwards.
class PrivateSessionBus : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(address.empty()) << "dbus-daemon did not start"; }

  quellon::testsupport::PrivateSessionBus daemon;
  const std::string address = daemon.address();
};

constexpr const char* kApp = "com.example.app";
constexpr const char* kLoginItem = "com.example.app-LoginItem";

}  // namespace

TEST_F(PrivateSessionBus, SingleInstanceOwnerAndRunningApplications) {
  auto first = SessionBus::connect(address);
  auto second = SessionBus::connect(address);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->runningApplicationCount(kApp), 0u);
  EXPECT_EQ(first->claimName(kApp, true), NameClaim::Owner);
  EXPECT_EQ(first->claimName(kApp, true), NameClaim::Owner);  // asking again changes nothing
  EXPECT_EQ(second->claimName(kApp, true), NameClaim::Taken);
  EXPECT_EQ(second->runningApplicationCount(kApp), 1u);
  // Two login items: one owns the name, the other waits; both count.
  EXPECT_EQ(first->claimName(kLoginItem, false), NameClaim::Owner);
  EXPECT_EQ(second->claimName(kLoginItem, false), NameClaim::Queued);
  EXPECT_EQ(first->runningApplicationCount(kLoginItem), 2u);
  EXPECT_EQ(first->claimName("not a bus name", true), NameClaim::Failed);
  // The owner going away hands the name on.
  first.reset();
  auto third = SessionBus::connect(address);
  EXPECT_EQ(third->runningApplicationCount(kLoginItem), 1u);
  EXPECT_EQ(third->claimName(kApp, true), NameClaim::Owner);
}

TEST_F(PrivateSessionBus, ASecondStartActivatesTheFirstOnItsMainQueue) {
  auto first = SessionBus::connect(address);
  auto second = SessionBus::connect(address);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->claimName(kApp, true), NameClaim::Owner);
  bool activated = false;
  bool onMain = false;
  first->setActivationHandler([&] {
    activated = true;
    onMain = dispatch::isMainThread();
  });
  dispatch::markMainThread();
  EXPECT_TRUE(second->activateApplication(kApp));
  EXPECT_TRUE(dispatch::runMainQueueUntil([&] { return activated; }, dispatch::Duration(5)));
  EXPECT_TRUE(onMain);
  EXPECT_FALSE(second->activateApplication("com.example.nobody"));
}

TEST_F(PrivateSessionBus, DistributedNotificationsReachObserversOfTheirName) {
  auto poster = SessionBus::connect(address);
  auto listener = SessionBus::connect(address);
  ASSERT_TRUE(poster && listener);
  std::vector<std::pair<std::string, std::string>> heard;
  auto token = listener->addObserver(
      "killLauncher",
      [&](const std::string& n, const std::string& o) { heard.emplace_back(n, o); });
  ASSERT_TRUE(token);
  dispatch::markMainThread();
  poster->postNotification("otherName", kApp);
  poster->postNotification("killLauncher", kApp);
  EXPECT_TRUE(dispatch::runMainQueueUntil([&] { return !heard.empty(); }, dispatch::Duration(5)));
  dispatch::runMainQueueUntil([] { return false; }, dispatch::Duration(0.2));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], std::make_pair(std::string("killLauncher"), std::string(kApp)));
  // Dropping the token stops delivery, also of a notification that arrived
  // and waits on the main queue.
  poster->postNotification("killLauncher", kApp);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  token.reset();
  poster->postNotification("killLauncher", kApp);
  dispatch::runMainQueueUntil([] { return false; }, dispatch::Duration(0.3));
  EXPECT_EQ(heard.size(), 1u);
}

TEST(SessionBus, WithoutABusNothingRunsAndNothingIsDelivered) {
  EXPECT_EQ(SessionBus::connect("unix:path=/nonexistent/bus"), nullptr);
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved = old ? old : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  EXPECT_EQ(foundation::runningApplicationCount(kApp), 0u);
  foundation::DistributedNotificationCenter::post("killLauncher", kApp);
  EXPECT_EQ(
      foundation::DistributedNotificationCenter::addObserver("killLauncher", [](auto&, auto&) {}),
      nullptr);
  if (old)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// A session bus that ends under the application (a logout, a daemon that
// dies) ends what arrives from it, not the process: calls on it answer
// "nothing" and letting it go does not hang.
TEST(SessionBus, ABusThatGoesAwayEndsNothingButItsConnection) {
  auto daemon = std::make_unique<quellon::testsupport::PrivateSessionBus>();
  ASSERT_FALSE(daemon->address().empty()) << "dbus-daemon did not start";
  auto bus = SessionBus::connect(daemon->address());
  ASSERT_TRUE(bus);
  auto observer = bus->addObserver("gone", [](const std::string&, const std::string&) {});
  EXPECT_EQ(bus->claimName(kApp, true), NameClaim::Owner);
  daemon.reset();  // the daemon is stopped and its socket closes
  // The loop thread has seen the end by now; the process is still here.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  bus->postNotification("gone", "object");
  EXPECT_EQ(bus->runningApplicationCount(kApp), 0u);
  EXPECT_EQ(bus->claimName(kApp, true), NameClaim::Failed);
  observer.reset();
  bus.reset();
}
