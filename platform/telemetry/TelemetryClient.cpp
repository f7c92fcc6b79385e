/*
 * Runs one client's life cycle: start checks the options, opens the store, turns crash reports
 * from earlier runs into stored logs and starts the sender thread only when the endpoint was
 * accepted. trackEvent appends a JSON log to the store and wakes the sender through unsent_ and
 * firstUnsent_. Those two, with retryAt_, backoff_ and stopping_, are guarded by senderMutex_. The
 * sender thread decides when a flush is due and calls flush, which drains the store batch by batch
 * under sendMutex_ and deletes rows only after a 2xx reply. The destructor sets stopping_ and
 * joins the thread.
 */
#include "platform/telemetry/TelemetryClient.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/foundation/ProcessInfo.hpp"
#include "platform/http/CurlTransport.hpp"
#include "platform/telemetry/Compression.hpp"
#include "platform/telemetry/CrashReporter.hpp"
#include "platform/telemetry/LogFormat.hpp"

namespace platform::telemetry {
namespace {

using Clock = std::chrono::steady_clock;

// Compact output (indent -1), with non-ASCII characters kept as UTF-8 rather than escaped.
std::string dumpJson(const nlohmann::json& value) {
  // Invalid UTF-8 in a name or property is replaced, never thrown on.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void logLine(const std::string& line) { std::fprintf(stderr, "telemetry: %s\n", line.c_str()); }

}  // namespace

Result<std::unique_ptr<TelemetryClient>> TelemetryClient::start(
    TelemetryOptions options, const std::vector<Service>& services) {
  if (options.appSecret.empty()) return Error("telemetry: no app secret was given");
  if (options.stateDirectory.empty()) return Error("telemetry: no state directory");
  // With a batch size of 0, runSender's test unsent_ >= batchSize would always hold, so it would
  // flush without pause; the floor of 1 prevents that.
  options.batchSize = std::max<std::size_t>(options.batchSize, 1);

  auto store =
      LogStore::open(options.stateDirectory / "telemetry.sqlite3", options.maximumStoredLogs);
  // When the store cannot be opened, start fails before any client, crash handler or thread
  // exists.
  if (!store.ok()) return store.error();

  const bool analytics =
      std::find(services.begin(), services.end(), Service::Analytics) != services.end();
  const bool crashes =
      std::find(services.begin(), services.end(), Service::Crashes) != services.end();
  std::unique_ptr<TelemetryClient> client(
      new TelemetryClient(std::move(options), std::move(*store), analytics));

  // Old reports are ingested before the new handlers are installed. A failed install is only
  // logged, and start still succeeds.
  if (crashes) {
    const auto directory = client->options_.stateDirectory / "crashes";
    client->ingestCrashReports(directory);
    auto installed = installCrashHandlers(
        directory, CrashContext{client->options_.appVersion, client->osVersion_,
                                client->options_.bundleIdentifier});
    if (!installed.ok()) logLine(installed.error().message);
  }

  if (client->sendingEnabled_) {
    {
      std::lock_guard lock(client->senderMutex_);
      // This counts after ingestCrashReports, so crash logs just stored are included. Setting
      // firstUnsent_ back by exactly flushInterval makes firstUnsent_ + flushInterval equal now in
      // runSender.
      client->unsent_ = client->store_->count();
      // Logs left from earlier runs go out at once.
      if (client->unsent_ > 0) client->firstUnsent_ = Clock::now() - client->options_.flushInterval;
    }
    // The raw pointer stays valid because the destructor joins this thread before any member is
    // destroyed.
    client->sender_ = std::thread([raw = client.get()] { raw->runSender(); });
  } else {
    // Without a sender, events are still stored, and flush returns an Error.
    logLine("nothing will be sent: " + client->sendingDisabledReason_);
  }
  return client;
}

// The session id is made once per client, so every event of this client carries the same one.
TelemetryClient::TelemetryClient(TelemetryOptions options, std::unique_ptr<LogStore> store,
                                 bool analytics)
    : options_(std::move(options)),
      store_(std::move(store)),
      transport_(options_.transport ? options_.transport : std::make_shared<http::CurlTransport>()),
      analytics_(analytics),
      sessionId_(newLogId()),
      osVersion_(foundation::ProcessInfo::operatingSystemVersionString()) {
  // sendingEnabled_ is set only here, which is why flush and trackEvent read it without a lock.
  if (options_.endpoint.empty()) {
    sendingDisabledReason_ = "no telemetry endpoint is configured";
  } else if (auto allowed = checkEndpoint(options_.endpoint); !allowed.ok()) {
    sendingDisabledReason_ = allowed.error().message;
  } else {
    sendingEnabled_ = true;
  }
}

// stopping_ is set under senderMutex_ so the sender cannot check it and then wait without seeing
// the change. If a flush is in progress, join waits for it to end, and each request has a
// 30-second timeout.
TelemetryClient::~TelemetryClient() {
  {
    std::lock_guard lock(senderMutex_);
    stopping_ = true;
  }
  senderWake_.notify_all();
  if (sender_.joinable()) sender_.join();
}

void TelemetryClient::setUserId(std::optional<std::string> userId) {
  std::lock_guard lock(identityMutex_);
  userId_ = std::move(userId);
}

void TelemetryClient::setCountryCode(std::optional<std::string> countryCode) {
  std::lock_guard lock(identityMutex_);
  countryCode_ = std::move(countryCode);
}

// When append fails, the report file stays and is read again on the next start.
void TelemetryClient::ingestCrashReports(const std::filesystem::path& directory) {
  for (const auto& path : pendingCrashReports(directory)) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json log = crashLogFromReport(text.str());
    {
      std::lock_guard lock(identityMutex_);
      if (userId_) log["userId"] = *userId_;
    }
    // The report file goes only once its log is safely stored.
    if (store_->append(dumpJson(log)).ok()) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  }
}

Result<void> TelemetryClient::trackEvent(const std::string& name, const Properties& properties) {
  if (!analytics_) return Error("telemetry: the analytics service is not started");
  if (name.empty()) return Error("telemetry: an event needs a name");

  // Properties, a std::map, serializes as a JSON object with its keys in sorted order.
  nlohmann::json log{{"type", "event"},
                     {"id", newLogId()},
                     {"timestamp", isoTimestamp(std::chrono::system_clock::now())},
                     {"sessionId", sessionId_},
                     {"name", name},
                     {"properties", properties},
                     {"device",
                      {{"appVersion", options_.appVersion},
                       {"appNamespace", options_.bundleIdentifier},
                       {"osName", "Linux"},
                       {"osVersion", osVersion_}}}};
  {
    // Read under identityMutex_, so a concurrent setUserId or setCountryCode cannot change the
    // strings while they are copied.
    std::lock_guard lock(identityMutex_);
    if (userId_) log["userId"] = *userId_;
    if (countryCode_) log["countryCode"] = *countryCode_;
  }
  if (auto stored = store_->append(dumpJson(log)); !stored.ok()) return stored;

  // firstUnsent_ is set only by the first unsent event, so the interval counts from the oldest
  // one. With flushInterval 10 s and events at t=0 and t=8, the batch is due at t=10.
  if (sendingEnabled_) {
    {
      std::lock_guard lock(senderMutex_);
      ++unsent_;
      if (!firstUnsent_) firstUnsent_ = Clock::now();
    }
    senderWake_.notify_all();
  }
  return {};
}

Result<std::size_t> TelemetryClient::sendOneBatch() {
  auto batch = store_->oldest(options_.batchSize);
  if (!batch.ok()) return batch.error();
  if (batch->empty()) return std::size_t{0};

  // The same count goes to remove once the batch is acknowledged.
  const std::uint64_t dropped = store_->droppedCount();
  // Payloads are stored as JSON text, so the body is joined as strings without parsing each log
  // into a tree.
  std::string body = "{\"droppedLogs\":" + std::to_string(dropped) + ",\"logs\":[";
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> unreadable;
  for (const auto& log : *batch) {
    if (!nlohmann::json::accept(log.payload)) {
      unreadable.push_back(log.id);  // a damaged row would block every batch
      continue;
    }
    if (!ids.empty()) body.push_back(',');
    body += log.payload;
    ids.push_back(log.id);
  }
  body += "]}";
  // The removal's result is ignored, and 0 is passed where the acknowledged dropped count goes.
  if (!unreadable.empty()) (void)store_->remove(unreadable, 0);
  // A batch made only of damaged rows sends nothing and counts as 0.
  if (ids.empty()) return std::size_t{0};

  auto compressed = zlibCompress(body);
  if (!compressed.ok()) return compressed.error();

  http::Request request;
  request.url = options_.endpoint;
  request.headers = {{"Content-Type", "application/json"},
                     {"Content-Encoding", "deflate"},
                     {"App-Secret", options_.appSecret}};
  request.body = std::move(*compressed);
  request.timeout = std::chrono::milliseconds(30'000);
  auto reply = transport_->perform(request);
  // A transport failure keeps the transport's error code, while a non-2xx reply uses the HTTP
  // status as the code.
  if (!reply.ok())
    return Error("telemetry: sending failed: " + reply.error().message, reply.error().code);
  if (!reply->isSuccess()) {
    return Error("telemetry: the endpoint refused the batch (HTTP " +
                     std::to_string(reply->statusCode) + ")",
                 static_cast<int>(reply->statusCode));
  }
  // When removal fails after the endpoint acknowledged the batch, the rows stay stored and are
  // sent again later.
  if (auto removed = store_->remove(ids, dropped); !removed.ok()) return removed.error();
  return ids.size();
}

Result<std::size_t> TelemetryClient::flush() {
  if (!sendingEnabled_) return Error("telemetry: " + sendingDisabledReason_);
  // Serializes flushes from the sender thread and from callers, so no two of them send the same
  // oldest rows at once.
  std::lock_guard sending(sendMutex_);
  std::size_t sent = 0;
  for (;;) {
    // What is stored now is covered by this flush.
    {
      std::lock_guard lock(senderMutex_);
      // Reset before each batch: events tracked while a batch is in flight raise unsent_ again,
      // and this loop or the sender picks them up.
      unsent_ = 0;
      firstUnsent_.reset();
    }
    auto batch = sendOneBatch();
    if (!batch.ok()) {
      std::lock_guard lock(senderMutex_);
      // After a failure, the count is taken again from the store. The timer restarts only if no
      // event restarted it during the flush.
      unsent_ = store_->count();
      if (unsent_ > 0 && !firstUnsent_) firstUnsent_ = Clock::now();
      return batch.error();
    }
    // The loop ends on the first empty batch.
    if (*batch == 0) return sent;
    sent += *batch;
  }
}

// The next due time is chosen in priority order: a pending retry, then a full batch (due now),
// then the oldest unsent event plus flushInterval. With none of these, the thread sleeps until
// notified.
void TelemetryClient::runSender() {
  std::unique_lock lock(senderMutex_);
  while (!stopping_) {
    std::optional<Clock::time_point> due;
    if (retryAt_) {
      due = retryAt_;
    } else if (unsent_ >= options_.batchSize) {
      due = Clock::now();
    } else if (firstUnsent_) {
      due = *firstUnsent_ + options_.flushInterval;
    }
    if (!due) {
      senderWake_.wait(lock);
      continue;
    }
    if (Clock::now() < *due) {
      // Woken by a new event, by stopping or by the time: look again.
      senderWake_.wait_until(lock, *due);
      continue;
    }
    // The lock is released during the flush because flush takes senderMutex_ itself, and
    // trackEvent must not block on a send.
    lock.unlock();
    auto sent = flush();
    lock.lock();
    if (sent.ok()) {
      retryAt_.reset();
      backoff_ = std::chrono::milliseconds(0);
    } else {
      // The wait doubles up to the maximum. For example, with retryInterval 5 s and maximum 60 s
      // the waits are 5, 10, 20, 40, 60, 60 s. A successful flush resets it to 0.
      backoff_ = backoff_.count() == 0 ? options_.retryInterval
                                       : std::min(backoff_ * 2, options_.maximumRetryInterval);
      retryAt_ = Clock::now() + backoff_;
    }
  }
}

std::size_t TelemetryClient::pendingCount() { return store_->count(); }

std::uint64_t TelemetryClient::droppedCount() { return store_->droppedCount(); }

}  // namespace platform::telemetry
