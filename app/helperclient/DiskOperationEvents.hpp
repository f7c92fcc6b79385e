// The telemetry events of the privileged disk operations: "Erase_Result" and
// "Repair_Result" with "succeed" ("yes"/"no") and, on failure, "reason". They
// go to the analytics service; tests replace the sink to read them back.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace app::helperclient {

namespace disk_events {

inline constexpr const char* kEraseResult = "Erase_Result";
inline constexpr const char* kRepairResult = "Repair_Result";

using Properties = std::map<std::string, std::string>;
using Sink = std::function<void(const std::string& name, const Properties& properties)>;

// Replaces where events go; an empty sink puts the analytics service back.
void setSink(Sink sink);

void trackEvent(const std::string& name, const Properties& properties);
// {"succeed": "yes"}.
void trackSuccess(const std::string& name);
// {"succeed": "no", "reason": reason}.
void trackFailure(const std::string& name, const std::string& reason);

}  // namespace disk_events

}  // namespace app::helperclient
