// One telemetry client: usage events and crash reports stored at once in the
// SQLite store, sent in zlib-compressed JSON batches to the ingestion
// endpoint by a sender thread, and deleted only once the endpoint
// acknowledged them (any 2xx reply).
//
// A batch is the JSON object {"droppedLogs": n, "logs": [log, ...]}, sent as
// POST with "Content-Type: application/json", "Content-Encoding: deflate"
// (a zlib stream) and the app secret in "App-Secret". An event log:
// {"type": "event", "id", "timestamp", "sessionId", "userId", "countryCode",
//  "name", "properties": {..}, "device": {"appVersion", "appNamespace",
//  "osName", "osVersion"}}; a crash log: see CrashReporter.hpp.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Result.hpp"
#include "platform/telemetry/Configuration.hpp"
#include "platform/telemetry/LogStore.hpp"

namespace platform::telemetry {

enum class Service { Analytics, Crashes };

using Properties = std::map<std::string, std::string>;

class TelemetryClient {
 public:
  // Opens the store, and with the crash service turns the reports of earlier
  // runs into crash logs and installs the crash handlers. An Error when the
  // app secret is empty or the store cannot be opened. An endpoint that is
  // missing or not acceptable (see checkEndpoint) leaves sending off.
  static Result<std::unique_ptr<TelemetryClient>> start(TelemetryOptions options,
                                                        const std::vector<Service>& services);
  ~TelemetryClient();
  TelemetryClient(const TelemetryClient&) = delete;
  TelemetryClient& operator=(const TelemetryClient&) = delete;

  void setUserId(std::optional<std::string> userId);
  void setCountryCode(std::optional<std::string> countryCode);

  // Stores the event at once; the sender sends it with the next batch. An
  // Error when the analytics service is off, the name is empty or the store
  // failed.
  Result<void> trackEvent(const std::string& name, const Properties& properties = {});

  // Sends every stored log now, batch by batch; the number acknowledged. An
  // Error when sending is off or a batch was not acknowledged (its logs and
  // all after it stay stored).
  Result<std::size_t> flush();

  std::size_t pendingCount();
  std::uint64_t droppedCount();
  bool analyticsEnabled() const { return analytics_; }
  bool sendingEnabled() const { return sendingEnabled_; }
  // Why sending is off (empty when it is on).
  const std::string& sendingDisabledReason() const { return sendingDisabledReason_; }

 private:
  TelemetryClient(TelemetryOptions options, std::unique_ptr<LogStore> store, bool analytics);
  void ingestCrashReports(const std::filesystem::path& directory);
  Result<std::size_t> sendOneBatch();
  void runSender();

  TelemetryOptions options_;
  std::unique_ptr<LogStore> store_;
  std::shared_ptr<http::Transport> transport_;
  bool analytics_;
  bool sendingEnabled_ = false;
  std::string sendingDisabledReason_;
  std::string sessionId_;
  std::string osVersion_;

  std::mutex identityMutex_;
  std::optional<std::string> userId_;
  std::optional<std::string> countryCode_;

  std::mutex sendMutex_;  // one batch in flight at a time

  // Sender thread state.
  std::mutex senderMutex_;
  std::condition_variable senderWake_;
  bool stopping_ = false;
  std::size_t unsent_ = 0;
  std::optional<std::chrono::steady_clock::time_point> firstUnsent_;
  std::optional<std::chrono::steady_clock::time_point> retryAt_;
  std::chrono::milliseconds backoff_{0};
  std::thread sender_;
};

}  // namespace platform::telemetry
