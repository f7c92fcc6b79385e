// The stand-in for the application's analytics and crash SDK: AppCenter
// (user id, country code, start with an app secret and services) and
// Analytics (trackEvent). Backed by one process-wide TelemetryClient: an
// SQLite store under the user's XDG state directory, batches sent with
// libcurl to the endpoint named in the Info.plist, crash reports written on
// fatal signals and sent on the next start.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Result.hpp"
#include "platform/telemetry/Configuration.hpp"
#include "platform/telemetry/TelemetryClient.hpp"

namespace platform::telemetry {

class AppCenter {
 public:
  // May be called before or after start; applies to the logs that follow.
  static void setUserId(std::optional<std::string> userId);
  static void setCountryCode(std::optional<std::string> countryCode);

  // Starts telemetry once per process with the options of the main bundle's
  // Info.plist. A second start is an Error and changes nothing.
  static Result<void> start(const std::string& appSecret, const std::vector<Service>& services);
  // The same with explicit options (tools and tests).
  static Result<void> start(TelemetryOptions options, const std::vector<Service>& services);

  static bool isConfigured();
  // The running client, or nullptr before start.
  static TelemetryClient* client();
  // Stops the client (its thread ends; stored logs stay stored). Tests.
  static void reset();
};

class Analytics {
 public:
  // Stores a named event with string properties. Before start, or when the
  // analytics service was not started, the event is ignored, as the SDK
  // does.
  static void trackEvent(const std::string& name, const Properties& properties = {});
};

}  // namespace platform::telemetry
