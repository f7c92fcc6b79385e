// The queue of one XPC peer (internal to platform/xpc): runs posted work in
// order, one piece at a time, on a thread that exists only while there is
// work. An idle peer costs no thread, and a peer that leaves gives its
// thread back as soon as the piece it runs is done, whether or not anybody
// tells the worker that the peer has gone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::xpc::detail {

// Counts the worker threads that are alive, so that their owner can wait
// for all of them before it goes.
class WorkerThreads {
 public:
  std::size_t alive() const;
  void waitForNone() const;

 private:
  friend class SerialWorker;
  void enter();
  void leave();
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t alive_ = 0;
};

class SerialWorker : public std::enable_shared_from_this<SerialWorker> {
 public:
  // The most work a peer may have waiting (not yet started).
  struct Bounds {
    std::size_t pieces;
    std::size_t bytes;
  };
  enum class Posted {
    Taken,
    Full,      // beyond the bounds: refused, nothing queued
    Closed,    // cancelled: takes no more work
    NoThread,  // no thread could be started for it: refused
  };

  explicit SerialWorker(std::shared_ptr<WorkerThreads> threads);
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // A piece of the peer's work of about `bytes`, within the bounds.
  Posted post(std::function<void()> work, std::size_t bytes, const Bounds& bounds);
  // Work of the service's own (accepting the peer), outside the bounds.
  Posted postOwn(std::function<void()> work);
  // Drops the work not started yet and takes no more; `last` runs after the
  // piece that runs now (at once when none does).
  void cancel(std::function<void()> last);
  // Nothing waits and nothing runs.
  bool idle() const;

 private:
  struct Piece {
    std::function<void()> work;
    std::size_t bytes = 0;
  };
  Posted enqueue(Piece piece, const Bounds* bounds);
  // Starts the thread that drains the queue (the lock held, none running);
  // false when no thread could be had.
  bool startDrainingLocked();
  void drain();

  const std::shared_ptr<WorkerThreads> threads_;
  mutable std::mutex mutex_;
  std::deque<Piece> queue_;
  std::size_t queuedBytes_ = 0;
  bool running_ = false;
  bool closed_ = false;
};

}  // namespace platform::xpc::detail
