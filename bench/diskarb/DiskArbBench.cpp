// Timings of disk arbitration on the real stack, each beside udisksctl doing
// the same in the same run:
//   attach: from attaching a loop device to its appeared callback, against
//           `udisksctl loop-setup` returning;
//   mount:  from a mount request to its completion, against `udisksctl mount`;
//   enumerate: a new backend and session announcing 64 attached loop devices.
// Needs root and the services (scripts/services up). Prints medians in ms.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/diskarb/DiskArbitration.hpp"
#include "platform/diskarb/udisks2/Udisks2Backend.hpp"
#include "tests/support/LoopImage.hpp"
#include "tests/support/SystemStack.hpp"

namespace {

using namespace platform::diskarb;
using quellon::testsupport::LoopImage;
using quellon::testsupport::runProgram;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The vector is taken by value, so sorting leaves the caller's samples untouched. With an even
// count this picks the upper middle value: {1,2,3,4} gives 3. An empty vector gives 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Waits for names to appear through one session.
class Watcher {
 public:
  explicit Watcher(const DASessionRef& session) {
    // Each appearance overwrites the time for its name, so seen_ holds the latest appearance of
    // each disk. The lambda captures this, so the watcher is what receives the session's
    // callbacks.
    DARegisterDiskAppearedCallback(session, [this](const DADiskRef& disk) {
      std::lock_guard lock(mutex_);
      seen_[disk->bsdName()] = Clock::now();
      changed_.notify_all();
    });
  }
  std::optional<Clock::time_point> waitFor(const std::string& name) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting, so a name that has already been seen returns at
    // once. Otherwise the wait gives up after 30 seconds.
    if (!changed_.wait_for(lock, std::chrono::seconds(30),
                           [&] { return seen_.count(name) != 0; })) {
      return std::nullopt;
    }
    return seen_[name];
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Clock::time_point> seen_;
};

// Drops the trailing newline, period and spaces. For example, "/dev/loop3.\n" becomes
// "/dev/loop3".
std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '.' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

void benchAttach(int rounds) {
  auto session = DASessionCreate();
  DASessionSetDispatchQueue(session, platform::dispatch::globalQueue());
  Watcher watcher(session);
  std::vector<double> ours, theirs;
  for (int i = 0; i < rounds; ++i) {
    auto file = LoopImage::makeImageFile({"ntfs", "BENCH"}, 16 * LoopImage::kMiB);
    // Any failure prints a message and abandons the whole phase.
    if (!file.ok()) return (void)std::printf("attach: %s\n", file.error().message.c_str());
    // The clock starts after the image file exists, so creating the file is not part of the
    // timing.
    auto start = Clock::now();
    auto image = LoopImage::attachFile(*file);
    if (!image.ok()) return (void)std::printf("attach: %s\n", image.error().message.c_str());
    auto appeared = watcher.waitFor((*image)->name());
    if (!appeared) return (void)std::printf("attach: no appeared callback\n");
    ours.push_back(ms(*appeared - start));
    (void)(*image)->detach();

    auto other = LoopImage::makeImageFile({"ntfs", "BENCH"}, 16 * LoopImage::kMiB);
    if (!other.ok()) return;
    auto before = Clock::now();
    auto out = runProgram("udisksctl", {"loop-setup", "--no-user-interaction", "-f", *other});
    // The whole udisksctl process is timed, including its start-up and exit.
    theirs.push_back(ms(Clock::now() - before));
    if (out.ok()) {
      // "Mapped file X as /dev/loopN."
      std::string device = trim(out->substr(out->rfind(' ') + 1));
      (void)runProgram("udisksctl", {"loop-delete", "--no-user-interaction", "-b", device});
    }
    std::remove(other->c_str());
  }
  // Ratio of our median to udisksctl's, or 0 when udisksctl's median is 0.
  double a = median(ours), b = median(theirs);
  std::printf(
      "attach to appeared: %.1f ms (losetup + callback); udisksctl loop-setup: %.1f ms; "
      "ratio %.2f\n",
      a, b, b > 0 ? a / b : 0);
}

void benchMount(int rounds) {
  auto session = DASessionCreate();
  DASessionSetDispatchQueue(session, platform::dispatch::globalQueue());
  Watcher watcher(session);
  auto image = LoopImage::withFileSystem({"ntfs", "BENCHM"}, 32 * LoopImage::kMiB);
  if (!image.ok()) return (void)std::printf("mount: %s\n", image.error().message.c_str());
  const std::string name = (*image)->name();
  // This result is not checked. The polling loop below only waits for the file system probe.
  watcher.waitFor(name);
  // Wait until udisks2 has probed the file system.
  for (int i = 0; i < 500; ++i) {
    auto disk = DADiskCreateFromBSDName(session, name);
    auto d = disk ? DADiskCopyDescription(disk) : std::nullopt;
    if (d && d->count(kDADiskDescriptionVolumeMountableKey) &&
        d->at(kDADiskDescriptionVolumeMountableKey) == platform::plist::Value(true)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto disk = DADiskCreateFromBSDName(session, name);
  std::vector<double> ours, theirs;
  for (int i = 0; i < rounds; ++i) {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    DAReturn status = 0;
    auto start = Clock::now();
    DADiskMount(disk, std::nullopt, 0, [&](const DADiskRef&, const DADissenterRef& dissenter) {
      std::lock_guard lock(mutex);
      status = DADissenterGetStatus(dissenter);
      done = true;
      cv.notify_all();
    });
    {
      std::unique_lock lock(mutex);
      // After 60 seconds done may still be false with status still 0, so such a round is recorded
      // at about 60 s and is not reported as a failure.
      cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
    }
    ours.push_back(ms(Clock::now() - start));
    // A dissenter with a nonzero status ends the phase.
    if (status != 0)
      return (void)std::printf("mount failed: %s\n", DAReturnDescription(status).c_str());
    (void)runProgram("udisksctl", {"unmount", "--no-user-interaction", "-b", (*image)->device()});

    auto before = Clock::now();
    auto out =
        runProgram("udisksctl", {"mount", "--no-user-interaction", "-b", (*image)->device()});
    theirs.push_back(ms(Clock::now() - before));
    if (!out.ok()) return (void)std::printf("udisksctl mount: %s\n", out.error().message.c_str());
    (void)runProgram("udisksctl", {"unmount", "--no-user-interaction", "-b", (*image)->device()});
    // Let udisks2 see the unmount before the next round.
    for (int w = 0; w < 500; ++w) {
      auto d = DADiskCopyDescription(disk);
      if (d && !d->count(kDADiskDescriptionVolumePathKey)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  double a = median(ours), b = median(theirs);
  std::printf("mount request to completion: %.1f ms; udisksctl mount: %.1f ms; ratio %.2f\n", a, b,
              b > 0 ? a / b : 0);
}

void benchEnumerate(int count) {
  std::vector<std::unique_ptr<LoopImage>> images;
  auto file = LoopImage::makeImageFile({"exfat", "E"}, 4 * LoopImage::kMiB);
  if (!file.ok()) return;
  for (int i = 0; i < count; ++i) {
    // Each copy is named after the template with ".0", ".1", and so on appended.
    auto copy = *file + "." + std::to_string(i);
    (void)runProgram("cp", {"--sparse=always", *file, copy});
    auto image = LoopImage::attachFile(copy);
    if (!image.ok()) {
      std::printf("enumerate: %s (after %d)\n", image.error().message.c_str(), i);
      break;
    }
    images.push_back(std::move(*image));
  }
  std::remove(file->c_str());
  std::set<std::string> names;
  for (const auto& image : images) names.insert(image->name());
  // Wait until the shared backend knows all of them, then time a new one.
  auto shared = DASessionCreate();
  // Polls for at most 3000 × 10 ms = 30 s, until every attached name resolves through the shared
  // session.
  for (int i = 0; i < 3000; ++i) {
    std::size_t known = 0;
    for (const auto& name : names) known += DADiskCreateFromBSDName(shared, name) ? 1 : 0;
    if (known == names.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<double> fresh, again;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    // The timing covers building a new udisks2 backend and session, up to each name's appeared
    // callback.
    auto session = DASessionCreate(udisks2::makeUdisks2Backend());
    DASessionSetDispatchQueue(session, platform::dispatch::globalQueue());
    Watcher watcher(session);
    bool all = true;
    // Because of &&, once one name times out the rest are not waited on.
    for (const auto& name : names) all = all && watcher.waitFor(name).has_value();
    fresh.push_back(ms(Clock::now() - start));
    if (!all) std::printf("enumerate: not every disk appeared\n");

    DASessionSetDispatchQueue(shared, platform::dispatch::globalQueue());
    auto before = Clock::now();
    // A new watcher registers on a session that already knows every disk, so this times how fast
    // the known disks are announced to it.
    Watcher second(shared);
    for (const auto& name : names) second.waitFor(name);
    again.push_back(ms(Clock::now() - before));
  }
  std::printf(
      "enumerate %zu loop devices: new backend and session %.1f ms; new registration on "
      "a running session %.1f ms\n",
      names.size(), median(fresh), median(again));
  images.clear();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string missing = quellon::testsupport::missingSystemStack();
  if (!missing.empty()) {
    std::fprintf(stderr, "diskarb bench: %s\n", missing.c_str());
    return 1;
  }
  // The first argument is the number of rounds; text that is not a number reads as 0 and is raised
  // to 1. Without it, 7 rounds are run.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  // An optional second argument runs only the phase with that name.
  const std::string only = argc > 2 ? argv[2] : "";
  auto phase = [&](const char* name, const std::function<void()>& run) {
    if (!only.empty() && only != name) return;
    auto start = Clock::now();
    run();
    std::fprintf(stderr, "(%s took %.1f s)\n", name, ms(Clock::now() - start) / 1000);
  };
  phase("attach", [&] { benchAttach(rounds); });
  phase("mount", [&] { benchMount(rounds); });
  phase("enumerate", [&] { benchEnumerate(64); });
  return 0;
}
