/*
 * Tests detail::ThreadPool on its own. It starts threads on demand up to maxThreads and queues any
 * further blocks. It reuses an idle thread instead of starting another, and retires threads left
 * idle past idleTimeout. After stop, it refuses new blocks and does not run the ones still queued.
 * threadCount, idleCount and peakThreadCount report its state; since the pool reaches some states
 * with nothing to signal them, eventually polls for them.
 */
#include "platform/dispatch/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch {
namespace {

using detail::ThreadPool;

// Upper bound for waits that should finish far sooner.
constexpr Duration kGenerous(30);

// Polls `condition` (a state the pool reaches on its own, with nothing to
// signal it) for up to ten seconds.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(ThreadPool, NeverRunsMoreThreadsThanItsLimitAndQueuesTheRest) {
  constexpr int kBlocks = 10;
  // The 10-second idle timeout keeps any thread from retiring during the test.
  ThreadPool pool({.maxThreads = 4, .idleTimeout = Duration(10)});
  Semaphore started(0);
  Semaphore gate(0);
  Semaphore finished(0);
  for (int i = 0; i < kBlocks; ++i) {
    pool.submit([&] {
      started.signal();
      gate.wait(kGenerous);
      finished.signal();
    });
  }
  // One start arrives per thread; each block then blocks on the gate.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(started.wait(kGenerous));
  // With four threads blocked, a fifth block cannot start.
  EXPECT_FALSE(started.wait(Duration(0.2)));
  EXPECT_EQ(pool.threadCount(), 4u);

  // Every block waits on the gate itself, so all 10 need a signal, including the 6 that start only
  // as threads come free.
  for (int i = 0; i < kBlocks; ++i) gate.signal();
  for (int i = 0; i < kBlocks; ++i) ASSERT_TRUE(finished.wait(kGenerous));
  // Ten blocks were submitted, yet no more than four threads ever existed.
  EXPECT_EQ(pool.peakThreadCount(), 4u);
}

TEST(ThreadPool, ReusesAnIdleThreadInsteadOfStartingAnother) {
  ThreadPool pool({.maxThreads = 8, .idleTimeout = Duration(30)});
  for (int i = 0; i < 20; ++i) {
    Semaphore done(0);
    pool.submit([&done] { done.signal(); });
    ASSERT_TRUE(done.wait(kGenerous));
    // The next submit waits until the single thread is idle again, so it is reused and the peak
    // stays at 1.
    ASSERT_TRUE(eventually([&] { return pool.idleCount() == 1; }));
  }
  EXPECT_EQ(pool.peakThreadCount(), 1u);
}

TEST(ThreadPool, IdleThreadsRetireAndNewOnesStartForLaterBlocks) {
  // A 50 ms idle timeout lets the only thread retire quickly.
  ThreadPool pool({.maxThreads = 8, .idleTimeout = Duration(0.05)});
  Semaphore done(0);
  pool.submit([&done] { done.signal(); });
  ASSERT_TRUE(done.wait(kGenerous));
  EXPECT_TRUE(eventually([&] { return pool.threadCount() == 0; }));

  // Every thread has retired, so the pool must start a new one for this block.
  pool.submit([&done] { done.signal(); });
  EXPECT_TRUE(done.wait(kGenerous));
}

TEST(ThreadPool, AStoppedPoolRefusesBlocksAndDoesNotRunQueuedOnes) {
  ThreadPool pool({.maxThreads = 1, .idleTimeout = Duration(10)});
  Semaphore started(0);
  Semaphore gate(0);
  bool queuedRan = false;
  pool.submit([&] {
    started.signal();
    gate.wait(kGenerous);
  });
  ASSERT_TRUE(started.wait(kGenerous));
  // With one thread, busy behind the gate, this block can only be queued.
  pool.submit([&] { queuedRan = true; });
  pool.stop();
  // After stop, submit returns false.
  EXPECT_FALSE(pool.submit([] {}));
  gate.signal();
  // Opening the gate lets the running block finish; its thread then exits without running the
  // queued block.
  ASSERT_TRUE(eventually([&] { return pool.threadCount() == 0; }));
  EXPECT_FALSE(queuedRan);
}

}  // namespace
}  // namespace platform::dispatch
