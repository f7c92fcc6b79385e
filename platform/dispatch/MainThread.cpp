#include "platform/dispatch/MainThread.hpp"

#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/dispatch/CurrentQueue.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch {

namespace {

std::atomic<std::thread::id> gMarkedMainThread{};  // none marked: the initial thread
thread_local bool tPumping = false;

}  // namespace

bool isMainThread() {
  if (tPumping) return true;
  if (detail::currentQueue() == mainQueue().get()) return true;
  const std::thread::id marked = gMarkedMainThread.load();
  if (marked != std::thread::id()) return marked == std::this_thread::get_id();
  // The process's initial thread is the one whose thread id is the process id.
  return ::gettid() == ::getpid();
}

void markMainThread() { gMarkedMainThread.store(std::this_thread::get_id()); }

namespace detail {

PumpScope::PumpScope() : previous_(tPumping) {
  tPumping = true;
  std::thread::id none;
  gMarkedMainThread.compare_exchange_strong(none, std::this_thread::get_id());
}

PumpScope::~PumpScope() { tPumping = previous_; }

}  // namespace detail

}  // namespace platform::dispatch
