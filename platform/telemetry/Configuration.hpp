// Where telemetry keeps its store and where it sends it: the options of a
// telemetry client and how they are read from the application's Info.plist.
//
// Info.plist keys:
//   TELEMETRY_ENDPOINT_URL  the ingestion endpoint (https; plain http only to
//                           the loopback host). Absent or empty: logs are kept
//                           in the store (bounded) and nothing is sent.
//   TELEMETRY_APP_SECRET    the application secret that start() is given; it
//                           is sent to the endpoint in the "App-Secret" header
//                           and never logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/Result.hpp"
#include "platform/http/Transport.hpp"
#include "platform/plist/Value.hpp"

namespace platform::telemetry {

inline constexpr std::string_view kEndpointInfoKey = "TELEMETRY_ENDPOINT_URL";
inline constexpr std::string_view kAppSecretInfoKey = "TELEMETRY_APP_SECRET";

struct TelemetryOptions {
  // The store (telemetry.sqlite3) and the crash reports (crashes/) live here.
  std::filesystem::path stateDirectory;
  // Empty: nothing is sent.
  std::string endpoint;
  std::string appSecret;
  std::string appVersion = "1.0";
  std::string bundleIdentifier;
  // The store keeps at most this many logs; older ones are dropped first.
  std::size_t maximumStoredLogs = 10000;
  // Logs per request.
  std::size_t batchSize = 50;
  // A batch goes out this long after its first log, or at once when full.
  std::chrono::milliseconds flushInterval{3000};
  // After a failed send the next try waits this long, doubling up to the
  // maximum while sends keep failing.
  std::chrono::milliseconds retryInterval{10'000};
  std::chrono::milliseconds maximumRetryInterval{600'000};
  // How requests are made; none: libcurl.
  std::shared_ptr<http::Transport> transport;
};

// $XDG_STATE_HOME/<bundle identifier> ($HOME/.local/state when the variable
// is unset or not an absolute path).
std::filesystem::path defaultStateDirectory(std::string_view bundleIdentifier);

// The options for the application: endpoint, bundle identifier and version
// from its Info.plist, the state directory from the bundle identifier.
TelemetryOptions optionsFromInfoDictionary(const plist::Dictionary& info, std::string appSecret);

// Whether logs (and the app secret) may be sent to `endpoint`: https to any
// host, plain http only to 127.0.0.1, [::1] or localhost.
Result<void> checkEndpoint(std::string_view endpoint);

}  // namespace platform::telemetry
