// The disk controller with many scripted disks: how long `visibleDisks`
// takes, and how the appeared callback's cost grows with the number of disks
// already known (it should stay flat: lookups go by BSD name).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/console/Console.hpp"
#include "app/disks/DiskController.hpp"
#include "platform/diskarb/PartitionName.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"

namespace console = app::console;
using namespace app::disks;

namespace da = platform::diskarb;
using Scripted = da::scripted::ScriptedBackend;

namespace {

// `count` disks: USB whole disks "sdXY" each with nine NTFS volumes.
std::vector<std::string> fill(Scripted& backend, int count) {
  std::vector<std::string> names;
  for (int w = 0; static_cast<int>(names.size()) < count; ++w) {
    std::string whole = "sd" + std::string(1, static_cast<char>('a' + w / 26)) +
                        std::string(1, static_cast<char>('a' + w % 26));
    auto facts = Scripted::wholeDisk(whole);
    backend.put(facts);
    names.push_back(whole);
    for (unsigned n = 1; n <= 9 && static_cast<int>(names.size()) < count; ++n) {
      auto name = *da::DAPartitionBSDName(whole, n);
      backend.put(Scripted::volume(name, facts, n, "ntfs", "V" + std::to_string(n)));
      names.push_back(name);
    }
  }
  return names;
}

// Console lines would dominate the timings.
struct QuietConsole {
  QuietConsole() {
    console::setSink([](const std::string&) {});
  }
  ~QuietConsole() { console::setSink({}); }
};

void BM_VisibleDisks(benchmark::State& state) {
  QuietConsole quiet;
  auto backend = Scripted::create();
  backend->install();
  auto count = static_cast<int>(state.range(0));
  fill(*backend, count);
  auto controller = DiskController::create();
  while (controller->knownDisks().size() < static_cast<std::size_t>(count)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::size_t listed = 0;
  for (auto _ : state) {
    auto disks = controller->visibleDisks();
    listed = disks.size();
    benchmark::DoNotOptimize(disks);
  }
  state.counters["listed"] = static_cast<double>(listed);
  controller.reset();
  Scripted::uninstall();
}
BENCHMARK(BM_VisibleDisks)->Arg(1000)->Unit(benchmark::kMillisecond);

// The first entry of the visible list alone: the disk mounted at "/".
void BM_SystemDisk(benchmark::State& state) {
  QuietConsole quiet;
  auto backend = Scripted::create();
  backend->install();
  fill(*backend, static_cast<int>(state.range(0)));
  auto controller = DiskController::create();
  for (auto _ : state) benchmark::DoNotOptimize(controller->systemDisk());
  controller.reset();
  Scripted::uninstall();
}
BENCHMARK(BM_SystemDisk)->Arg(1000)->Unit(benchmark::kMillisecond);

// Every disk announced once to an empty controller, on the calling thread, as
// the session would call the callback at start-up.
void BM_AppearedCallback(benchmark::State& state) {
  QuietConsole quiet;
  auto empty = Scripted::create();
  empty->install();
  auto disks = Scripted::create();
  auto count = static_cast<int>(state.range(0));
  auto names = fill(*disks, count);
  auto session = da::DASessionCreate(disks);  // no queue: nothing is delivered by itself
  std::vector<da::DADiskRef> refs;
  for (const auto& name : names) refs.push_back(da::DADiskCreateFromBSDName(session, name));

  for (auto _ : state) {
    state.PauseTiming();
    auto controller = DiskController::create();
    state.ResumeTiming();
    for (const auto& ref : refs) controller->diskAppearedCallback(ref);
    state.PauseTiming();
    if (controller->knownDisks().size() != refs.size()) state.SkipWithError("not all recorded");
    controller.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(count);
  state.counters["disks_per_second"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
  Scripted::uninstall();
}
BENCHMARK(BM_AppearedCallback)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
