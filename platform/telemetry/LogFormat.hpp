// Small shared pieces of the telemetry log format: log identifiers and
// timestamps.
#pragma once

#include <chrono>
#include <string>

namespace platform::telemetry {

// A new random identifier for one log (a UUID in text form).
std::string newLogId();
// "2026-12-12T18:30:00.123Z" (UTC, milliseconds).
std::string isoTimestamp(std::chrono::system_clock::time_point time);

}  // namespace platform::telemetry
