// One thread that runs posted work in order: the queue of one XPC peer
// (internal to platform/xpc).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::xpc::detail {

class SerialWorker {
 public:
  SerialWorker();
  ~SerialWorker();  // finishes what was posted, then joins
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(std::function<void()> work);
  // No more work is taken; the thread ends after the work already posted.
  void finish();
  // True once finish() was called and every posted piece of work has run.
  bool done() const;

 private:
  void loop();
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> work_;
  bool finishing_ = false;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace platform::xpc::detail
