// Turning intervals in seconds into deadlines, and waiting on a condition
// variable until a deadline, safely for any interval a caller may pass
// (negative, not a number, or so large that it means "forever").
#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch::detail {

// The deadline `delay` from now; nullopt when the delay is beyond any real
// wait (treated as forever). Negative and NaN delays mean "now".
std::optional<Clock::time_point> deadlineAfter(Duration delay);

// Like deadlineAfter, but "forever" becomes the clock's largest time point.
Clock::time_point deadlineOrMax(Duration delay);

// Waits until `ready()` or the deadline passed; returns ready(). Long
// deadlines are waited for in slices so that no clock arithmetic overflows.
template <typename Predicate>
bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
               Clock::time_point deadline, Predicate ready) {
  constexpr auto kSlice = std::chrono::hours(1);
  while (!ready()) {
    const auto now = Clock::now();
    if (now >= deadline) return ready();
    const auto until = (deadline - now > kSlice) ? now + kSlice : deadline;
    cv.wait_until(lock, until);
  }
  return true;
}

}  // namespace platform::dispatch::detail
