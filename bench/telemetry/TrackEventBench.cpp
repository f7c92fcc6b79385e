// How long trackEvent keeps the calling (main) thread: one SQLite insert,
// with the store empty and with the store at its capacity (every insert
// then also drops the oldest log).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/telemetry/TelemetryClient.hpp"

namespace {

using platform::telemetry::Service;
using platform::telemetry::TelemetryClient;
using platform::telemetry::TelemetryOptions;

void trackEvent(benchmark::State& state) {
  char pattern[] = "/tmp/quellon-bench-telemetry-XXXXXX";
  const std::filesystem::path directory = ::mkdtemp(pattern);
  TelemetryOptions options;
  options.stateDirectory = directory;
  options.appSecret = "bench";
  options.maximumStoredLogs = static_cast<std::size_t>(state.range(0));
  auto client = TelemetryClient::start(options, {Service::Analytics});
  if (!client.ok()) {
    state.SkipWithError(client.error().message.c_str());
    return;
  }
  // Fill the store to its capacity first when asked to.
  if (state.range(1) != 0) {
    for (std::int64_t i = 0; i < state.range(0); ++i) (void)(*client)->trackEvent("fill");
  }
  for (auto _ : state) {
    auto tracked = (*client)->trackEvent("Disk_Action", {{"action", "Mount"}});
    benchmark::DoNotOptimize(tracked);
  }
  client->reset();
  std::filesystem::remove_all(directory);
}

BENCHMARK(trackEvent)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
