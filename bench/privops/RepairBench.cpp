// Times a repair of a 256 MiB NTFS image through the disk controller (full
// disk access test, check request, reply) against running the checker on the
// same device directly, in the same run, and prints the overhead ratio.
//
//   bench_privops [rounds]     (root; scripts/services up)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/console/Console.hpp"
#include "app/disks/DiskController.hpp"
#include "app/helperclient/DiskOperationEvents.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Task.hpp"
#include "quellon/BundleLayout.hpp"
#include "tests/support/HelperTestBus.hpp"
#include "tests/support/LoopImage.hpp"
#include "tests/support/SystemStack.hpp"

namespace console = app::console;
using namespace app::disks;
using namespace app::helperclient;

namespace {

using Clock = std::chrono::steady_clock;
using quellon::testsupport::LoopImage;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs one repair through the controller; its duration in milliseconds, or
// none when it failed.
std::optional<double> repairThroughController(DiskController& controller, const DiskPtr& disk) {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<bool> ok;
  const auto start = Clock::now();
  controller.connectToHelperTool();
  controller.repairDisk(disk, false, [&](const PrivilegedDiskOperationResult& result) {
    std::lock_guard lock(mutex);
    ok = result.ok();
    if (!result.ok())
      std::fprintf(stderr, "repair failed: %s\n", result.error().localizedDescription().c_str());
    cv.notify_all();
  });
  std::unique_lock lock(mutex);
  if (!cv.wait_for(lock, std::chrono::seconds(120), [&] { return ok.has_value(); }) || !*ok)
    return std::nullopt;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::optional<double> checkerDirectly(const std::string& device) {
  platform::foundation::Task task;
  task.executablePath = "/usr/bin/ntfsfix";
  task.arguments = {device};
  const auto start = Clock::now();
  auto ran = task.run();
  if (!ran.ok() || ran->terminationStatus != 0) return std::nullopt;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

namespace {

int run(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  if (auto missing = quellon::testsupport::missingSystemStack(); !missing.empty()) {
    std::fprintf(stderr, "cannot run: %s\n", missing.c_str());
    return 2;
  }
  auto bus = quellon::testsupport::HelperTestBus::start();
  if (!bus.ok()) {
    std::fprintf(stderr, "cannot start the helper's bus: %s\n", bus.error().message.c_str());
    return 2;
  }
  auto bundle = platform::foundation::Bundle::open(QUELLON_APP_BUNDLE_DIR);
  if (!bundle.ok()) {
    std::fprintf(stderr, "no application bundle: %s\n", bundle.error().message.c_str());
    return 2;
  }
  platform::foundation::Bundle::setMainBundle(bundle.value());
  console::setSink([](const std::string&) {});
  disk_events::setSink([](const std::string&, const disk_events::Properties&) {});

  auto image = LoopImage::withFileSystem({"ntfs", "QBENCH"}, 256 * LoopImage::kMiB);
  if (!image.ok()) {
    std::fprintf(stderr, "cannot make the image: %s\n", image.error().message.c_str());
    return 2;
  }
  auto controller = DiskController::create();
  DiskPtr disk;
  for (int i = 0; i < 400 && !disk; ++i) {
    for (const auto& known : controller->knownDisks())
      if (known->bsdName() == (*image)->name() && known->volumeKind()) disk = known;
    if (!disk) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!disk) {
    std::fprintf(stderr, "the controller never saw %s\n", (*image)->device().c_str());
    return 2;
  }

  // One round of each first: the helper's activation is not part of a repair.
  if (!repairThroughController(*controller, disk) || !checkerDirectly((*image)->device())) {
    std::fprintf(stderr, "warm-up failed\n");
    return 1;
  }
  std::vector<double> viaController, direct;
  for (int i = 0; i < rounds; ++i) {
    auto a = repairThroughController(*controller, disk);
    auto b = checkerDirectly((*image)->device());
    if (!a || !b) {
      std::fprintf(stderr, "round %d failed\n", i);
      return 1;
    }
    viaController.push_back(*a);
    direct.push_back(*b);
  }
  const double c = median(viaController);
  const double d = median(direct);
  std::printf("repair of a 256 MiB NTFS image, %d rounds (median)\n", rounds);
  std::printf("  through the controller and helper: %8.1f ms\n", c);
  std::printf("  checker run directly:              %8.1f ms\n", d);
  std::printf("  overhead ratio:                    %8.2f\n", d > 0 ? c / d : 0.0);
  controller->unregisterCallbacks();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Everything of the run (the image, the helper's bus) is released inside
  // run(). The process then leaves without running static destructors: the
  // disk-arbitration backend's bus thread is still delivering signals, and
  // tearing its statics down under it would crash after the results.
  const int status = run(argc, argv);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
