// The elastic thread pool behind the global queue and the serial queues.
//
// A block goes to an idle thread when there is one; when every thread is busy
// (blocks may wait for seconds on a semaphore or a child process) a new thread
// starts, up to a generous limit, so that waiting blocks never starve the
// block that would wake them. Threads idle for a while leave.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch::detail {

class ThreadPool {
 public:
  struct Limits {
    std::size_t maxThreads = 64;
    Duration idleTimeout = Duration(10);
  };

  explicit ThreadPool(Limits limits);
  // Stops the pool and waits until every worker finished its block and left.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `block` to run on a pool thread; false (and the block is dropped)
  // once the pool has stopped.
  bool submit(Block block);

  // Stops taking blocks: blocks not yet started never run, idle workers leave,
  // running blocks finish. Does not wait.
  void stop();

  std::size_t threadCount() const;
  std::size_t idleCount() const;
  // The most threads that ever existed at once.
  std::size_t peakThreadCount() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The process-wide pool. It is never destroyed (blocks may still be running
// while the process exits); it stops taking blocks when static destruction
// begins so that no new block runs against half-destroyed globals.
ThreadPool& globalPool();

}  // namespace platform::dispatch::detail
