#include "platform/appkit/MainLoopDriver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "tests/ui_support/UiTest.hpp"

namespace dispatch = platform::dispatch;

// The harness's main installed the Qt driver: blocks from any thread run on
// the Qt loop's thread, in the order posted, never inside async itself.
TEST(QtMainLoopDriver, RunsBlocksFromAnyThreadOnTheQtThreadInOrder) {
  std::vector<int> order;
  std::atomic<int> offMain{0};
  bool ranInline = true;
  dispatch::mainQueue()->async([&] { ranInline = false; });
  EXPECT_TRUE(ranInline);
  std::thread poster([&] {
    for (int i = 0; i < 50; ++i) {
      dispatch::mainQueue()->async([&, i] {
        if (!dispatch::isMainThread()) ++offMain;
        order.push_back(i);
      });
    }
  });
  poster.join();
  ASSERT_TRUE(uitest::runUntil([&] { return order.size() == 50; }));
  EXPECT_FALSE(ranInline);
  EXPECT_EQ(offMain.load(), 0);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(QtMainLoopDriver, AfterFiresOnTheQtLoop) {
  bool fired = false;
  dispatch::after(dispatch::Duration(0.05), dispatch::mainQueue(), [&] { fired = true; });
  EXPECT_TRUE(uitest::runUntil([&] { return fired; }));
}
