#include "platform/dispatch/ThreadPool.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace platform::dispatch::detail {

struct ThreadPool::State {
  explicit State(Limits limits)
      : maxThreads(std::max<std::size_t>(limits.maxThreads, 1)),
        idleTimeout(std::chrono::duration_cast<Clock::duration>(
            std::max(limits.idleTimeout, Duration(0.001)))) {}

  const std::size_t maxThreads;
  const Clock::duration idleTimeout;

  mutable std::mutex mutex;
  std::condition_variable work;     // a block was queued, or the pool stops
  std::condition_variable drained;  // the last worker left
  std::deque<Block> blocks;
  std::size_t threads = 0;  // started or starting workers
  std::size_t idle = 0;     // workers waiting for a block
  std::size_t peak = 0;
  bool stopping = false;
};

namespace {

void workerLoop(const std::shared_ptr<ThreadPool::State>& state) {
  ThreadPool::State& s = *state;
  std::unique_lock lock(s.mutex);
  for (;;) {
    if (s.stopping) break;
    if (!s.blocks.empty()) {
      Block block = std::move(s.blocks.front());
      s.blocks.pop_front();
      lock.unlock();
      block();
      block = nullptr;  // release what the block captured before taking the lock
      lock.lock();
      continue;
    }
    ++s.idle;
    const bool woken =
        s.work.wait_for(lock, s.idleTimeout, [&s] { return s.stopping || !s.blocks.empty(); });
    --s.idle;
    if (!woken) break;  // idle for the whole timeout: retire
  }
  --s.threads;
  if (s.threads == 0) s.drained.notify_all();
}

}  // namespace

ThreadPool::ThreadPool(Limits limits) : state_(std::make_shared<State>(limits)) {}

ThreadPool::~ThreadPool() {
  stop();
  std::unique_lock lock(state_->mutex);
  state_->drained.wait(lock, [this] { return state_->threads == 0; });
}

bool ThreadPool::submit(Block block) {
  if (!block) return true;
  State& s = *state_;
  bool spawn = false;
  {
    std::lock_guard lock(s.mutex);
    if (s.stopping) return false;
    s.blocks.push_back(std::move(block));
    // Every queued block needs a thread that is idle now; workers that are
    // busy may be blocked for a long time, so they do not count.
    if (s.blocks.size() > s.idle && s.threads < s.maxThreads) {
      ++s.threads;
      s.peak = std::max(s.peak, s.threads);
      spawn = true;
    }
    if (s.idle > 0) s.work.notify_one();
  }
  if (spawn) {
    try {
      std::thread(workerLoop, state_).detach();
    } catch (const std::system_error& error) {
      // The block stays queued for the threads there are.
      std::fprintf(stderr, "dispatch: cannot start a pool thread: %s\n", error.what());
      std::lock_guard lock(s.mutex);
      --s.threads;
      if (s.threads == 0) s.drained.notify_all();
    }
  }
  return true;
}

void ThreadPool::stop() {
  std::lock_guard lock(state_->mutex);
  state_->stopping = true;
  state_->work.notify_all();
}

std::size_t ThreadPool::threadCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

std::size_t ThreadPool::idleCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle;
}

std::size_t ThreadPool::peakThreadCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->peak;
}

namespace {

// Stops the global pool when static destruction begins.
struct StopAtExit {
  ThreadPool* pool;
  ~StopAtExit() { pool->stop(); }
};

}  // namespace

ThreadPool& globalPool() {
  // Deliberately never destroyed: see the header.
  static ThreadPool* const pool = new ThreadPool(ThreadPool::Limits{});
  static const StopAtExit stopAtExit{pool};
  return *pool;
}

}  // namespace platform::dispatch::detail
