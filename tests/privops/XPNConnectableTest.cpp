#include "app/helperclient/XPNConnectable.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Capture.hpp"
#include "app/helperclient/ScriptedHelperTool.hpp"

using namespace app::helperclient;

namespace {

using namespace std::chrono_literals;
using privops_test::Capture;

class Conformer : public XPNConnectable {
 public:
  using XPNConnectable::XPNConnectable;
};

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(XPNConnectable, ConnectsOnceToThePrivilegedHelperService) {
  auto helper = ScriptedHelperTool::create();
  Conformer c(helper->factory());
  EXPECT_EQ(c.helperToolConnection(), nullptr);
  c.connectToHelperTool();
  auto first = c.helperToolConnection();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(helper->lastServiceName(), "com.velto.mac.utility.website.ntfs.HelperTool");
  EXPECT_EQ(helper->lastOptions(), 4096u);
  c.connectToHelperTool();
  EXPECT_EQ(c.helperToolConnection(), first);
  EXPECT_EQ(helper->connectionsMade(), 1u);
}

// A connection that goes invalid by itself (the helper unreachable) is
// dropped by its handler, which writes the debug line; the next connect makes
// a new one.
TEST(XPNConnectable, InvalidationDropsTheConnection) {
  Capture capture;
  auto helper = ScriptedHelperTool::create();
  Conformer c(helper->factory());
  c.connectToHelperTool();
  auto connection = c.helperToolConnection();
  connection->invalidate();
  ASSERT_TRUE(eventually([&] { return c.helperToolConnection() == nullptr; }));
  EXPECT_TRUE(eventually([&] { return capture.hasLine("\"XPC connection invalidated\""); }));
  c.connectToHelperTool();
  EXPECT_NE(c.helperToolConnection(), nullptr);
  EXPECT_NE(c.helperToolConnection(), connection);
  EXPECT_EQ(helper->connectionsMade(), 2u);
}

// Invalidating after a request drops the connection at once, and the late
// handler of the old connection leaves the next connection alone.
TEST(XPNConnectable, LateHandlerKeepsTheNewerConnection) {
  Capture capture;
  auto helper = ScriptedHelperTool::create();
  Conformer c(helper->factory());
  c.connectToHelperTool();
  auto old = c.helperToolConnection();
  c.invalidateHelperToolConnection(old);
  EXPECT_EQ(c.helperToolConnection(), nullptr);
  c.connectToHelperTool();
  auto fresh = c.helperToolConnection();
  ASSERT_NE(fresh, nullptr);
  old.reset();
  // The old connection's handler writes its line when it has run.
  ASSERT_TRUE(eventually([&] { return capture.hasLine("\"XPC connection invalidated\""); }));
  EXPECT_EQ(c.helperToolConnection(), fresh);
}

// A reply that ends the connection's use while another request on it is on
// its way (sent in between from another thread) lets go of the connection,
// and nobody else may hold it: it keeps itself until that request has ended
// (a connection that goes away drops the replies it waits for), and is
// invalidated and released then.
TEST(XPNConnectable, AConnectionLetGoWithARequestOnItsWayStaysUntilTheRequestEnds) {
  auto helper = ScriptedHelperTool::create();
  Conformer c(helper->factory());
  c.connectToHelperTool();
  std::weak_ptr<HelperConnection> weak = c.helperToolConnection();
  ASSERT_TRUE(weak.lock()->tryBeginRequest());
  c.invalidateHelperToolConnection(weak.lock());
  EXPECT_EQ(c.helperToolConnection(), nullptr);
  auto held = weak.lock();
  ASSERT_NE(held, nullptr) << "released with a request on its way: its reply would be dropped";
  EXPECT_EQ(helper->invalidations(), 0u);
  EXPECT_FALSE(held->tryBeginRequest()) << "a new request must go on a newer connection";
  held->endRequest();
  held.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(helper->invalidations(), 1u);
}

// Without a request on its way it is invalidated at once and holds nothing.
TEST(XPNConnectable, AnIdleConnectionLetGoIsInvalidatedAndReleasedAtOnce) {
  auto helper = ScriptedHelperTool::create();
  Conformer c(helper->factory());
  c.connectToHelperTool();
  std::weak_ptr<HelperConnection> weak = c.helperToolConnection();
  c.invalidateHelperToolConnection(weak.lock());
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(helper->invalidations(), 1u);
}

TEST(XPNConnectable, NoConnectionWhenNoneCanBeMade) {
  auto helper = ScriptedHelperTool::create();
  helper->setRefusesConnections(true);
  Conformer c(helper->factory());
  c.connectToHelperTool();
  EXPECT_EQ(c.helperToolConnection(), nullptr);
}

// The handler holds its owner weakly: a handler that runs after the owner is
// gone does nothing harmful.
TEST(XPNConnectable, HandlerAfterOwnerIsGone) {
  auto helper = ScriptedHelperTool::create();
  HelperConnectionPtr connection;
  {
    Conformer c(helper->factory());
    c.connectToHelperTool();
    connection = c.helperToolConnection();
  }
  Capture capture;
  connection->invalidate();
  ASSERT_TRUE(eventually([&] { return capture.hasLine("\"XPC connection invalidated\""); }));
  EXPECT_EQ(helper->invalidations(), 1u);
}

}  // namespace
