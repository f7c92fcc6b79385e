/*
 * Tests the counting Semaphore, where wait and waitUntil take one from the count, or return false
 * without taking anything once the timeout or deadline passes. The cases check the initial count,
 * a signal from another thread, and unusual timeouts (none, zero, negative, NaN, huge, infinite
 * and the extreme time points). They also check that one signal wakes just one of two waiters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch {
namespace {

constexpr Duration kGenerous(30);

TEST(Semaphore, WaitTimesOutWithoutTakingFromTheCount) {
  Semaphore semaphore(0);
  const auto start = Clock::now();
  // With the count at 0, the wait must last at least the 50 ms asked for before it fails.
  EXPECT_FALSE(semaphore.wait(Duration(0.05)));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));

  // A deadline already in the past fails at once.
  EXPECT_FALSE(semaphore.waitUntil(Clock::now() - std::chrono::seconds(1)));

  // A timed-out wait took nothing: one signal lets exactly one wait through.
  semaphore.signal();
  EXPECT_TRUE(semaphore.wait(Duration(0)));
  EXPECT_FALSE(semaphore.wait(Duration(0)));
}

TEST(Semaphore, WaitReturnsOnceAnotherThreadSignals) {
  Semaphore semaphore(0);
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    semaphore.signal();
  });
  EXPECT_TRUE(semaphore.wait(kGenerous));
  signaller.join();
}

TEST(Semaphore, CountsSignalsAndTheInitialValue) {
  Semaphore semaphore(2);
  semaphore.signal();
  // An initial count of 2 plus one signal allows three zero-timeout waits; the fourth fails.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(semaphore.wait(Duration(0))) << i;
  EXPECT_FALSE(semaphore.wait(Duration(0)));
}

TEST(Semaphore, OddTimeoutsWithACountAvailable) {
  struct Case {
    const char* name;
    // nullopt stands for a wait with no timeout.
    std::optional<Duration> timeout;
  };
  const Case cases[] = {
      {"forever", std::nullopt},  {"zero", Duration(0)},
      {"negative", Duration(-1)}, {"nan", Duration(std::numeric_limits<double>::quiet_NaN())},
      {"ages", Duration(1e300)},  {"infinite", Duration(std::numeric_limits<double>::infinity())},
  };
  for (const Case& c : cases) {
    Semaphore semaphore(1);
    EXPECT_TRUE(semaphore.wait(c.timeout)) << c.name;
    // A second wait, on an empty count, is tried only where it must return at once: zero and -1
    // pass this test, while NaN (NaN < 1 is false), 1e300, infinity and nullopt would wait for
    // ages or forever.
    if (c.timeout && c.timeout->count() < 1) {
      EXPECT_FALSE(semaphore.wait(c.timeout)) << c.name << " with nothing left";
    }
  }
  Semaphore semaphore(1);
  // With the count at 1, the latest deadline succeeds at once; the earliest deadline then fails at
  // once on the empty count.
  EXPECT_TRUE(semaphore.waitUntil(Clock::time_point::max()));
  EXPECT_FALSE(semaphore.waitUntil(Clock::time_point::min()));
}

TEST(Semaphore, SignalWakesOneWaiter) {
  Semaphore semaphore(0);
  std::atomic<int> woken{0};
  Semaphore returned(0);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      // Each waiter signals returned whether or not its wait succeeded, so returns are counted
      // apart from wakeups.
      if (semaphore.wait(kGenerous)) ++woken;
      returned.signal();
    });
  }
  semaphore.signal();
  ASSERT_TRUE(returned.wait(kGenerous));
  EXPECT_EQ(woken.load(), 1);
  // The other waiter is still waiting.
  EXPECT_FALSE(returned.wait(Duration(0.1)));
  // The second signal releases the remaining waiter, so both threads can be joined.
  semaphore.signal();
  ASSERT_TRUE(returned.wait(kGenerous));
  EXPECT_EQ(woken.load(), 2);
  for (auto& t : waiters) t.join();
}

}  // namespace
}  // namespace platform::dispatch
