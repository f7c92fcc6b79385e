/*
 * Produces the id and UTC millisecond timestamp fields shared by telemetry logs.
 */
#include "platform/telemetry/LogFormat.hpp"

#include <ctime>

#include "platform/foundation/ProcessInfo.hpp"

namespace platform::telemetry {

std::string newLogId() { return foundation::randomUuidString(); }

std::string isoTimestamp(std::chrono::system_clock::time_point time) {
  auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Times before the epoch are clamped to the epoch, so gmtime_r and the remainder below only ever
  // see a non-negative count.
  if (milliseconds < 0) milliseconds = 0;
  const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[80];
  // The fraction is the remainder in milliseconds; for example, 1234 ms gives second 1 and
  // ".234Z".
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(milliseconds % 1000));
  return text;
}

}  // namespace platform::telemetry
