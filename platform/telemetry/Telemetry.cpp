/*
 * Keeps one process-wide telemetry client behind a single mutex and exposes it through the static
 * AppCenter and Analytics calls. A user id or country code set before start is remembered in
 * SharedState and handed to the client when it is created; one set afterwards goes to both. start
 * fails while a client exists, and reset clears the client and both values so start can be called
 * again. Every call takes the same mutex, so events and settings are serialized with start and
 * reset.
 */
#include "platform/telemetry/Telemetry.hpp"

#include <cstdio>
#include <mutex>

#include "platform/foundation/Bundle.hpp"

namespace platform::telemetry {
namespace {

struct SharedState {
  std::mutex mutex;
  std::unique_ptr<TelemetryClient> client;
  std::optional<std::string> userId;
  std::optional<std::string> countryCode;
};

// Never destroyed: at exit the sender thread may be in the middle of a
// request, and joining it would hold up the end of the process. Whatever is
// not yet acknowledged stays in the store for the next start.
SharedState& shared() {
  static auto* state = new SharedState;
  return *state;
}

}  // namespace

void AppCenter::setUserId(std::optional<std::string> userId) {
  auto& state = shared();
  std::lock_guard lock(state.mutex);
  state.userId = userId;
  if (state.client) state.client->setUserId(std::move(userId));
}

void AppCenter::setCountryCode(std::optional<std::string> countryCode) {
  auto& state = shared();
  std::lock_guard lock(state.mutex);
  state.countryCode = countryCode;
  if (state.client) state.client->setCountryCode(std::move(countryCode));
}

Result<void> AppCenter::start(const std::string& appSecret, const std::vector<Service>& services) {
  const auto bundle = foundation::Bundle::mainBundle();
  return start(optionsFromInfoDictionary(bundle->infoDictionary(), appSecret), services);
}

Result<void> AppCenter::start(TelemetryOptions options, const std::vector<Service>& services) {
  auto& state = shared();
  std::lock_guard lock(state.mutex);
  if (state.client) return Error("telemetry is already started");
  auto client = TelemetryClient::start(std::move(options), services);
  if (!client.ok()) return client.error();
  (*client)->setUserId(state.userId);
  (*client)->setCountryCode(state.countryCode);
  state.client = std::move(*client);
  return {};
}

bool AppCenter::isConfigured() {
  auto& state = shared();
  std::lock_guard lock(state.mutex);
  return state.client != nullptr;
}

TelemetryClient* AppCenter::client() {
  auto& state = shared();
  std::lock_guard lock(state.mutex);
  return state.client.get();
}

void AppCenter::reset() {
  std::unique_ptr<TelemetryClient> client;
  {
    auto& state = shared();
    std::lock_guard lock(state.mutex);
    // The client is moved out under the lock and destroyed when this function returns, so its
    // destructor runs with the mutex released.
    client = std::move(state.client);
    state.userId.reset();
    state.countryCode.reset();
  }
}

void Analytics::trackEvent(const std::string& name, const Properties& properties) {
  auto& state = shared();
  std::lock_guard lock(state.mutex);
  // Events are dropped without notice before start, or when the client reports analytics as
  // disabled.
  if (!state.client || !state.client->analyticsEnabled()) return;
  if (auto tracked = state.client->trackEvent(name, properties); !tracked.ok()) {
    std::fprintf(stderr, "%s\n", tracked.error().message.c_str());
  }
}

}  // namespace platform::telemetry
