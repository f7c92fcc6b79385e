// Dates: seconds since the reference date 2001-01-01 00:00:00 UTC.
#include <chrono>

#include "platform/plist/Value.hpp"

namespace platform::plist {

namespace {
// Seconds from 1970-01-01 to 2001-01-01.
constexpr double kReferenceDateUnixTime = 978307200.0;
}  // namespace

Date Date::now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return fromUnix(std::chrono::duration<double>(since).count());
}

Date Date::fromUnix(double secondsSince1970) {
  return Date{secondsSince1970 - kReferenceDateUnixTime};
}

double Date::unixTime() const { return secondsSinceReferenceDate + kReferenceDateUnixTime; }

}  // namespace platform::plist
