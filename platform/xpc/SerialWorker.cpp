/*
 * Runs each peer's posted pieces in order on a detached thread that lives only while the queue is
 * non-empty. enqueue and cancel start that thread when running_ is false, and drain clears
 * running_ under the lock once it finds the queue empty. WorkerThreads counts the live drain
 * threads so that their owner can wait for none.
 */
#include "platform/xpc/SerialWorker.hpp"

#include <system_error>
#include <thread>
#include <utility>

namespace platform::xpc::detail {

std::size_t WorkerThreads::alive() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

void WorkerThreads::waitForNone() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return alive_ == 0; });
}

void WorkerThreads::enter() {
  std::lock_guard lock(mutex_);
  ++alive_;
}

void WorkerThreads::leave() {
  std::lock_guard lock(mutex_);
  --alive_;
  changed_.notify_all();
}

SerialWorker::SerialWorker(std::shared_ptr<WorkerThreads> threads) : threads_(std::move(threads)) {}

SerialWorker::Posted SerialWorker::post(std::function<void()> work, std::size_t bytes,
                                        const Bounds& bounds) {
  return enqueue({std::move(work), bytes}, &bounds);
}

SerialWorker::Posted SerialWorker::postOwn(std::function<void()> work) {
  return enqueue({std::move(work), 0}, nullptr);
}

SerialWorker::Posted SerialWorker::enqueue(Piece piece, const Bounds* bounds) {
  std::unique_lock lock(mutex_);
  if (closed_) return Posted::Closed;
  // Bounds cover only waiting pieces: with pieces = 4 and three queued, a fourth is taken and a
  // fifth is Full; postOwn passes no bounds.
  if (bounds != nullptr &&
      (queue_.size() >= bounds->pieces || queuedBytes_ + piece.bytes > bounds->bytes))
    return Posted::Full;
  queuedBytes_ += piece.bytes;
  queue_.push_back(std::move(piece));
  // Without a thread the piece is taken back out, so NoThread means nothing stays queued with no
  // one to drain it.
  if (running_ || startDrainingLocked()) return Posted::Taken;
  Piece refused = std::move(queue_.back());
  queue_.pop_back();
  queuedBytes_ -= refused.bytes;
  lock.unlock();  // the piece's captures may answer its caller as they go
  return Posted::NoThread;
}

bool SerialWorker::startDrainingLocked() {
  running_ = true;
  // Counted before the thread starts so waitForNone cannot return while one is being launched;
  // undone if std::thread throws.
  threads_->enter();
  try {
    // The thread keeps the worker alive until it has run out of work.
    std::thread([self = shared_from_this()] { self->drain(); }).detach();
    return true;
  } catch (const std::system_error&) {
    threads_->leave();
    running_ = false;
    return false;
  }
}

void SerialWorker::cancel(std::function<void()> last) {
  std::deque<Piece> dropped;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    dropped.swap(queue_);
    queuedBytes_ = 0;
  }
  dropped.clear();  // outside the lock: the pieces' captures may do work as they go
  if (!last) return;
  std::unique_lock lock(mutex_);
  queue_.push_back({std::move(last), 0});
  if (running_ || startDrainingLocked()) return;
  // No thread: last runs here, on the cancelling thread.
  Piece piece = std::move(queue_.front());
  queue_.clear();
  lock.unlock();
  piece.work();  // no thread to spare: run it here
}

bool SerialWorker::idle() const {
  std::lock_guard lock(mutex_);
  return !running_ && queue_.empty();
}

void SerialWorker::drain() {
  const std::shared_ptr<WorkerThreads> threads = threads_;
  for (;;) {
    Piece piece;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        // Cleared under the lock that saw the queue empty, so a later enqueue starts a new thread
        // instead of leaving its piece unrun.
        running_ = false;
        break;
      }
      piece = std::move(queue_.front());
      queue_.pop_front();
      queuedBytes_ -= piece.bytes;
    }
    piece.work();
  }
  threads->leave();
}

}  // namespace platform::xpc::detail
