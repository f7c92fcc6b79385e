/*
 * Checks dispatch's Group, a count of tasks inside that wait() blocks on until it reaches zero or
 * a timeout passes, and that notify() turns into a block run once it reaches zero. Tasks enter
 * through group.async on the global queue or by hand with enter() and leave(). Notifications go to
 * a serial queue so their order can be read back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch {
namespace {

// Bounds waits meant to succeed, so a hang fails the test instead of stalling it.
constexpr Duration kGenerous(30);

TEST(Group, WaitReturnsAtOnceWhenEmptyAndAfterEveryTaskLeft) {
  Group group;
  EXPECT_TRUE(group.wait(Duration(0)));

  std::atomic<int> ran{0};
  for (int i = 0; i < 50; ++i) group.async(globalQueue(), [&ran] { ++ran; });
  ASSERT_TRUE(group.wait(kGenerous));
  EXPECT_EQ(ran.load(), 50);
}

TEST(Group, WaitTimesOutWhileATaskIsInside) {
  Group group;
  group.enter();
  const auto start = Clock::now();
  // Duration counts seconds: 0.05 must hold the wait at least 50 ms before it gives up.
  EXPECT_FALSE(group.wait(Duration(0.05)));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
  globalQueue()->async([&group] { group.leave(); });
  EXPECT_TRUE(group.wait(kGenerous));
  EXPECT_TRUE(group.wait());
}

TEST(Group, NotifyRunsOnceEveryTaskLeftOrAtOnceWhenEmpty) {
  auto queue = makeSerialQueue("test.group.notify");
  Group group;
  Semaphore gate(0);
  Semaphore notified(0);
  std::atomic<bool> taskDone{false};
  std::vector<int> order;  // touched on `queue` only

  group.async(globalQueue(), [&] {
    gate.wait(kGenerous);
    taskDone = true;
  });
  group.notify(queue, [&] {
    order.push_back(taskDone ? 1 : -1);
    notified.signal();
  });
  group.notify(queue, [&] {
    order.push_back(taskDone ? 2 : -2);
    notified.signal();
  });
  // The task holds the group open on the gate, so no notification may run yet.
  EXPECT_FALSE(notified.wait(Duration(0.05)));
  gate.signal();
  ASSERT_TRUE(notified.wait(kGenerous));
  ASSERT_TRUE(notified.wait(kGenerous));

  // Empty now: a new notification runs at once, the old ones not again.
  group.notify(queue, [&] {
    order.push_back(3);
    notified.signal();
  });
  ASSERT_TRUE(notified.wait(kGenerous));
  // An empty sync on the serial queue ends after the blocks queued before it, so order is read
  // only after its writes.
  queue->sync([] {});
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Group, LeaveWithoutEnterIsCaughtAndLeavesTheCountIntact) {
  // The threadsafe style re-runs the test binary for the death test, as is wanted while the global
  // queue's threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Group group;
  EXPECT_DEBUG_DEATH(group.leave(), "without a matching enter");
  // Still balanced: one enter needs exactly one leave.
  group.enter();
  EXPECT_FALSE(group.wait(Duration(0)));
  group.leave();
  EXPECT_TRUE(group.wait(Duration(0)));
}

}  // namespace
}  // namespace platform::dispatch
