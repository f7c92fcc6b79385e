#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch {
namespace {

constexpr Duration kGenerous(30);
using std::chrono::milliseconds;

TEST(After, RunsBlocksInDeadlineOrderAndNeverBeforeTheirDeadline) {
  auto queue = makeSerialQueue("test.after.order");
  const auto start = Clock::now();
  struct Case {
    std::string name;
    milliseconds delay;
  };
  // Posted out of order; two share a deadline and keep their posting order.
  const std::vector<Case> cases = {
      {"d", milliseconds(600)},  {"b", milliseconds(300)},  {"a", milliseconds(150)},
      {"c1", milliseconds(450)}, {"c2", milliseconds(450)}, {"now", milliseconds(0)},
  };
  std::mutex mutex;
  std::vector<std::string> order;
  std::vector<std::string> early;
  Semaphore ran(0);
  for (const Case& c : cases) {
    const auto deadline = start + c.delay;
    after(deadline, queue, [&, name = c.name, deadline] {
      std::lock_guard lock(mutex);
      if (Clock::now() < deadline) early.push_back(name);
      order.push_back(name);
      ran.signal();
    });
  }
  for (std::size_t i = 0; i < cases.size(); ++i) ASSERT_TRUE(ran.wait(kGenerous));
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<std::string>{"now", "a", "b", "c1", "c2", "d"}));
  EXPECT_TRUE(early.empty()) << "fired early: " << early.front();
}

TEST(After, AnEarlierDeadlineAddedLaterStillRunsFirst) {
  auto queue = makeSerialQueue("test.after.earlier");
  std::vector<int> order;
  Semaphore ran(0);
  after(Duration(0.3), queue, [&] {
    order.push_back(2);
    ran.signal();
  });
  after(Duration(0.05), queue, [&] {
    order.push_back(1);
    ran.signal();
  });
  ASSERT_TRUE(ran.wait(kGenerous));
  ASSERT_TRUE(ran.wait(kGenerous));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(After, OddDelaysAreHandled) {
  // Negative and NaN delays mean "now"; a delay of ages never comes and does
  // not hold up the others.
  auto queue = makeSerialQueue("test.after.odd");
  Semaphore ran(0);
  bool farRan = false;
  after(Duration(1e300), queue, [&] { farRan = true; });
  after(Duration(std::numeric_limits<double>::infinity()), queue, [&] { farRan = true; });
  after(Duration(-5), queue, [&] { ran.signal(); });
  after(Duration(std::numeric_limits<double>::quiet_NaN()), queue, [&] { ran.signal(); });
  EXPECT_TRUE(ran.wait(kGenerous));
  EXPECT_TRUE(ran.wait(kGenerous));
  queue->sync([] {});
  EXPECT_FALSE(farRan);
}

TEST(After, PostsToTheMainQueue) {
  markMainThread();
  bool ranOnMain = false;
  after(Duration(0.02), mainQueue(), [&] { ranOnMain = isMainThread(); });
  EXPECT_TRUE(runMainQueueUntil([&] { return ranOnMain; }, kGenerous));
}

TEST(After, TheProcessExitsCleanlyWithBlocksStillWaiting) {
  // Each test runs in a process of its own under ctest: this one ends with a
  // block an hour away holding memory, which must not crash or leak at exit.
  auto held = std::make_shared<std::vector<int>>(1000, 7);
  after(Duration(3600), globalQueue(), [held] { held->push_back(1); });
  after(Duration(3600), makeSerialQueue("test.after.exit"), [held] { held->clear(); });
  EXPECT_EQ(held.use_count(), 3);
}

}  // namespace
}  // namespace platform::dispatch
