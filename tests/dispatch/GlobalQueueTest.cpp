#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch {
namespace {

constexpr Duration kGenerous(30);

TEST(GlobalQueue, BlocksWaitingOnASemaphoreDoNotStarveTheBlockThatSignalsIt) {
  // More waiting blocks than the machine has cores, all posted before the
  // block that releases them: only a pool that grows gets to that block.
  const int waiters =
      std::min(48, 2 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) + 8);
  Semaphore release(0);
  Group group;
  std::atomic<int> released{0};
  std::atomic<bool> notCurrent{false};
  for (int i = 0; i < waiters; ++i) {
    group.async(globalQueue(), [&] {
      if (!globalQueue()->isCurrent()) notCurrent = true;
      if (release.wait(kGenerous)) ++released;
    });
  }
  globalQueue()->async([&] {
    for (int i = 0; i < waiters; ++i) release.signal();
  });
  ASSERT_TRUE(group.wait(Duration(60)));
  EXPECT_EQ(released.load(), waiters);
  EXPECT_FALSE(notCurrent);
  EXPECT_FALSE(globalQueue()->isCurrent());
}

TEST(GlobalQueue, RunsBlocksAtTheSameTime) {
  // Two blocks that each wait for the other can only both finish when they
  // run at once.
  Semaphore firstArrived(0);
  Semaphore secondArrived(0);
  Group group;
  std::atomic<int> met{0};
  group.async(globalQueue(), [&] {
    firstArrived.signal();
    if (secondArrived.wait(kGenerous)) ++met;
  });
  group.async(globalQueue(), [&] {
    secondArrived.signal();
    if (firstArrived.wait(kGenerous)) ++met;
  });
  ASSERT_TRUE(group.wait(Duration(60)));
  EXPECT_EQ(met.load(), 2);
}

TEST(GlobalQueue, SyncFromInsideAGlobalBlockRunsAtOnce) {
  Semaphore done(0);
  bool ran = false;
  globalQueue()->async([&] {
    globalQueue()->sync([&] { ran = globalQueue()->isCurrent(); });
    done.signal();
  });
  ASSERT_TRUE(done.wait(kGenerous));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace platform::dispatch
