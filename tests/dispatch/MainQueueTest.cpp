/*
 * Tests the main queue: blocks posted to it wait until some thread pumps or runs the main loop,
 * then run in posting order and see that thread as the main thread. Before each test, the fixture
 * clears any installed driver, marks the test thread as main and drains leftover blocks, so every
 * test starts with an empty built-in queue. TearDown restores the same state so that later tests
 * are unaffected. The tests cover posting from other threads, sync from a global queue,
 * runMainQueueUntil and its timeout, and handing blocks to an installed MainLoopDriver instead of
 * the built-in loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch {
namespace {

// Upper bound for waits that should finish far sooner: slow machines still pass, while a hang
// still fails.
constexpr Duration kGenerous(30);

class MainQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setMainLoopDriver(nullptr);
    markMainThread();
    // pumpMainQueue returns how many blocks it ran, so the loop stops at the first pump that finds
    // nothing left by an earlier test.
    while (pumpMainQueue() > 0) {
    }
  }
  void TearDown() override {
    // Undo a driver or a moved main-thread mark left by a test body, even one that failed part
    // way.
    setMainLoopDriver(nullptr);
    markMainThread();
  }
};

TEST_F(MainQueueTest, PumpRunsPostedBlocksInOrderOnThePumpingThread) {
  std::vector<int> order;
  bool onMain = true;
  bool current = true;
  for (int i = 0; i < 3; ++i) {
    // Each block captures its own i by value; the flags are ANDed, so one block seen off the main
    // thread makes them false for good.
    mainQueue()->async([&, i] {
      order.push_back(i);
      onMain = onMain && isMainThread();
      current = current && mainQueue()->isCurrent();
    });
  }
  // async only queues the block; nothing runs until a pump.
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(pumpMainQueue(), 3u);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(onMain);
  EXPECT_TRUE(current);
  // The first pump emptied the queue, so a second finds nothing and returns 0.
  EXPECT_EQ(pumpMainQueue(), 0u);
}

TEST_F(MainQueueTest, BlocksPostedFromAMainBlockRunOnALaterPump) {
  std::vector<int> order;
  mainQueue()->async([&] {
    order.push_back(1);
    // Posted while a pump is running: the counts of 2 and then 1 show that block 3 waits for the
    // next pump rather than joining the current one.
    mainQueue()->async([&] { order.push_back(3); });
  });
  mainQueue()->async([&] { order.push_back(2); });
  EXPECT_EQ(pumpMainQueue(), 2u);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(pumpMainQueue(), 1u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MainQueueTest, PumpWaitsForABlockPostedFromAnotherThread) {
  std::atomic<bool> ran{false};
  globalQueue()->async([&ran] { mainQueue()->async([&ran] { ran = true; }); });
  // The block reaches the main queue by way of a global-queue thread and may arrive after a pump
  // has begun; each pump waits up to kGenerous, and the deadline ends the loop if the block never
  // comes.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!ran && Clock::now() < deadline) pumpMainQueue(kGenerous);
  EXPECT_TRUE(ran);
}

TEST_F(MainQueueTest, OnlyTheMainThreadIsMain) {
  EXPECT_TRUE(isMainThread());
  EXPECT_TRUE(mainQueue()->isCurrent());

  bool globalIsMain = true;
  bool mainIsCurrentOnGlobal = true;
  // sync waits for the block, so both flags are set before the checks below.
  globalQueue()->sync([&] {
    globalIsMain = isMainThread();
    mainIsCurrentOnGlobal = mainQueue()->isCurrent();
  });
  EXPECT_FALSE(globalIsMain);
  EXPECT_FALSE(mainIsCurrentOnGlobal);

  // Marking another thread moves the role; pumping lends it while it lasts.
  std::thread other([] { markMainThread(); });
  other.join();
  EXPECT_FALSE(isMainThread());
  bool mainWhilePumping = false;
  mainQueue()->async([&] { mainWhilePumping = isMainThread(); });
  EXPECT_EQ(pumpMainQueue(), 1u);
  EXPECT_TRUE(mainWhilePumping);
  // The lent role ends when the pump returns; markMainThread takes it back for this thread.
  EXPECT_FALSE(isMainThread());
  markMainThread();
  EXPECT_TRUE(isMainThread());
}

TEST_F(MainQueueTest, SyncFromAnotherThreadRunsOnTheMainLoop) {
  std::atomic<bool> done{false};
  bool ranOnMain = false;
  globalQueue()->async([&] {
    // This sync blocks the global thread until the main queue runs the block, which happens only
    // because runMainQueueUntil below keeps pumping on this thread.
    mainQueue()->sync([&] { ranOnMain = isMainThread(); });
    done = true;
  });
  // Returns true once the condition holds, false if the timeout passes first.
  EXPECT_TRUE(runMainQueueUntil([&] { return done.load(); }, kGenerous));
  EXPECT_TRUE(ranOnMain);
}

TEST_F(MainQueueTest, RunUntilStopsWhenDoneOrAtTheTimeout) {
  bool flag = false;
  after(Duration(0.02), mainQueue(), [&flag] { flag = true; });
  EXPECT_TRUE(runMainQueueUntil([&] { return flag; }, kGenerous));

  // A condition set by another thread, without a main-queue block.
  std::atomic<bool> set{false};
  globalQueue()->async([&set] { set = true; });
  EXPECT_TRUE(runMainQueueUntil([&] { return set.load(); }, kGenerous));

  const auto start = Clock::now();
  // A condition that never holds makes the call return false, and only after the full 50 ms.
  EXPECT_FALSE(runMainQueueUntil([] { return false; }, Duration(0.05)));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
}

// Stores each posted block under a mutex instead of running it, so the test can count the blocks
// and run them itself on a thread it chooses; post can be called from timer threads.
class RecordingDriver : public MainLoopDriver {
 public:
  void post(Block block) override {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
  }
  std::vector<Block> take() {
    std::lock_guard lock(mutex_);
    // Hands over every stored block and leaves the list empty, so a later take returns only blocks
    // posted since.
    return std::exchange(blocks_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Block> blocks_;
};

TEST_F(MainQueueTest, AnInstalledDriverReceivesEveryMainQueueBlock) {
  std::vector<int> order;
  mainQueue()->async([&] { order.push_back(1); });  // waits in the built-in loop

  auto driver = std::make_shared<RecordingDriver>();
  // From here the driver receives the block already waiting in the built-in loop as well as new
  // ones: three blocks arrive, and pumping finds none.
  setMainLoopDriver(driver);
  bool mainInside = false;
  mainQueue()->async([&] {
    order.push_back(2);
    mainInside = isMainThread() && mainQueue()->isCurrent();
  });
  Semaphore posted(0);
  after(Duration(0.01), mainQueue(), [&] { order.push_back(3); });
  after(Duration(0.01), globalQueue(), [&posted] { posted.signal(); });
  ASSERT_TRUE(posted.wait(kGenerous));
  // The timer posted the main-queue block before the later global one.
  std::vector<Block> blocks = driver->take();
  EXPECT_EQ(pumpMainQueue(), 0u) << "the built-in loop is not in use";
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_TRUE(order.empty()) << "post must not run the block";

  // The driver's thread runs them; inside, that thread is the main thread.
  std::thread driverThread([&] {
    for (Block& block : blocks) block();
  });
  driverThread.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(mainInside);

  // With the driver removed, blocks go back to the built-in loop: the pump runs block 4 and the
  // driver receives nothing more.
  setMainLoopDriver(nullptr);
  mainQueue()->async([&] { order.push_back(4); });
  EXPECT_EQ(pumpMainQueue(), 1u);
  EXPECT_TRUE(driver->take().empty());
}

}  // namespace
}  // namespace platform::dispatch
