/*
 * Tests queues made by makeSerialQueue. Blocks run one at a time, in the order each producer
 * posted them, and isCurrent is true only inside the queue's own blocks. Pending blocks keep a
 * queue alive after the caller drops its shared_ptr, and the queue is released once they drain.
 * sync waits behind the blocks posted before it. A sync onto the queue the caller already runs on
 * stops debug builds with an assertion, while release builds run the block inline.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch {
namespace {

constexpr Duration kGenerous(30);

TEST(SerialQueue, RunsBlocksInPostingOrderOneAtATimeUnderLoad) {
  constexpr int kProducers = 8;
  constexpr int kBlocksEach = 400;
  // 8 producers × 400 blocks gives 3200 blocks posted from threads at once.
  auto queue = makeSerialQueue("test.serial.load");

  // Counts blocks in progress: a fetch_add that returns anything other than 0 means another block
  // had not finished yet.
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> notCurrent{false};
  // Touched only from the queue's blocks: the queue is the lock.
  std::vector<std::pair<int, int>> order;

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kBlocksEach; ++i) {
        queue->async([&, p, i, raw = queue.get()] {
          if (running.fetch_add(1) != 0) overlapped = true;
          if (!raw->isCurrent()) notCurrent = true;
          order.emplace_back(p, i);
          // Yielding while running is 1 gives another worker the chance to start a block, so an
          // overlap would be caught.
          std::this_thread::yield();
          running.fetch_sub(1);
        });
      }
    });
  }
  for (auto& t : producers) t.join();

  // Posted after every producer has joined, this block runs after all 3200, so once it signals,
  // order can be read without a lock.
  Semaphore done(0);
  queue->async([&done] { done.signal(); });
  ASSERT_TRUE(done.wait(kGenerous));

  EXPECT_FALSE(overlapped) << "two blocks of one serial queue ran at once";
  EXPECT_FALSE(notCurrent);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kProducers * kBlocksEach));
  // next[p] is the index expected next from producer p: blocks from different producers may
  // interleave, but each producer's indices must come 0, 1, 2 and so on.
  std::vector<int> next(kProducers, 0);
  for (const auto& [p, i] : order) {
    ASSERT_EQ(i, next[static_cast<std::size_t>(p)]) << "producer " << p << " out of order";
    ++next[static_cast<std::size_t>(p)];
  }
}

TEST(SerialQueue, IsCurrentOnlyInsideItsOwnBlocks) {
  auto queue = makeSerialQueue("test.serial.current");
  auto other = makeSerialQueue("test.serial.other");
  EXPECT_FALSE(queue->isCurrent());
  EXPECT_EQ(queue->label(), "test.serial.current");

  bool inOwn = false;
  // These start true, so a false value can only come from the block.
  bool inOther = true;
  bool inGlobal = true;
  queue->sync([&] {
    inOwn = queue->isCurrent();
    inOther = other->isCurrent();
    inGlobal = globalQueue()->isCurrent();
  });
  EXPECT_TRUE(inOwn);
  EXPECT_FALSE(inOther);
  EXPECT_FALSE(inGlobal);
}

TEST(SerialQueue, StaysAliveWhileBlocksArePendingAfterTheCallerDropsIt) {
  auto queue = makeSerialQueue("test.serial.lifetime");
  // Observes the queue without keeping it alive.
  std::weak_ptr<Queue> weak = queue;
  Semaphore gate(0);
  Semaphore done(0);
  std::vector<int> ran;
  queue->async([&] {
    // The first block holds the queue until the gate opens, so the second block is still pending
    // when the caller drops its reference.
    gate.wait(kGenerous);
    ran.push_back(1);
  });
  queue->async([&] {
    ran.push_back(2);
    done.signal();
  });
  queue.reset();
  EXPECT_FALSE(weak.expired());
  gate.signal();
  ASSERT_TRUE(done.wait(kGenerous));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));

  // Once drained, nothing holds the queue any more.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!weak.expired() && Clock::now() < deadline) std::this_thread::yield();
  // The last reference may go only after the final block has signalled, which is why expiry is
  // polled for up to 10 seconds instead of checked once.
  EXPECT_TRUE(weak.expired());
}

TEST(SerialQueue, SyncRunsTheBlockAfterEarlierOnesAndWaitsForIt) {
  auto queue = makeSerialQueue("test.serial.sync");
  Semaphore gate(0);
  std::vector<int> ran;
  queue->async([&] {
    gate.wait(kGenerous);
    ran.push_back(1);
  });
  // A global-queue thread opens the gate because this thread is about to block in sync; sync must
  // wait for block 1 to finish, which gives 1, 2.
  globalQueue()->async([&gate] { gate.signal(); });
  queue->sync([&] { ran.push_back(2); });
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(SerialQueue, SyncFromInsideTheSameQueueIsAProgrammingError) {
  // The threadsafe style re-runs the test binary for the death test instead of forking a process
  // that already has queue threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto queue = makeSerialQueue("test.serial.selfsync");
  bool ranInline = false;
  // Debug builds stop with an assertion; release builds run the block at
  // once instead of waiting for themselves forever.
  EXPECT_DEBUG_DEATH(queue->sync([&] { queue->sync([&] { ranInline = true; }); }),
                     "sync\\(\\) on the queue the caller runs on");
#ifdef NDEBUG
  EXPECT_TRUE(ranInline);
#endif
}

}  // namespace
}  // namespace platform::dispatch
