#include "platform/dispatch/Deadline.hpp"

#include <cmath>

namespace platform::dispatch::detail {

namespace {
// About a century: longer waits are "forever" and would overflow the clock.
constexpr double kForeverSeconds = 100.0 * 365.0 * 24.0 * 3600.0;
}  // namespace

std::optional<Clock::time_point> deadlineAfter(Duration delay) {
  const double seconds = delay.count();
  const auto now = Clock::now();
  if (std::isnan(seconds) || seconds <= 0.0) return now;
  if (seconds >= kForeverSeconds) return std::nullopt;
  return now + std::chrono::duration_cast<Clock::duration>(delay);
}

Clock::time_point deadlineOrMax(Duration delay) {
  return deadlineAfter(delay).value_or(Clock::time_point::max());
}

}  // namespace platform::dispatch::detail
