// What the main screen costs with 1, 10 and 50 scripted disks, beside a
// plain QListWidget filled with the same texts in the same run:
// - "reload": what the screen does on a controller call (fill the kept rows
//   afresh, keep the presented disk, refresh the pane) until list and pane
//   are current;
// - "appear": the same when a disk has appeared at the end (one new row);
// - "firstPaint": from showing the screen to its first full paint.
// Each benchmark reports the medians and their ratio; the per-disk cost
// ("per_disk_us") should stay flat as the count grows (linear growth).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "app/disks/DiskController.hpp"
#include "app/disks/DiskTypeText.hpp"
#include "app/helperclient/ScriptedHelperTool.hpp"
#include "app/ui/main/QWDiskTableView.hpp"
#include "app/ui/main/QWViewController.hpp"
#include "app/ui/main/UsedFraction.hpp"
#include "platform/appkit/MainLoopDriver.hpp"
#include "platform/appkit/NamedColor.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"
#include "platform/foundation/ByteCountFormatter.hpp"
#include "quellon/BundleLayout.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Scripted = platform::diskarb::scripted::ScriptedBackend;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void pump(int rounds = 3) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
}

struct Setup {
  std::shared_ptr<Scripted> backend = Scripted::create();
  std::shared_ptr<app::helperclient::ScriptedHelperTool> helper =
      app::helperclient::ScriptedHelperTool::create();
  std::shared_ptr<app::disks::DiskController> controller;

  explicit Setup(int disks) {
    backend->install();
    for (int i = 0; i < disks; ++i) {
      const std::string whole =
          "sd" + std::string(1, static_cast<char>('b' + i % 20)) + std::to_string(i / 20);
      backend->put(Scripted::wholeDisk(whole, 8ull << 30));
      backend->put(Scripted::volume(whole + "p1", *backend->facts(whole), 1,
                                    i % 2 ? "exfat" : "ntfs", "VOL" + std::to_string(i)));
    }
    controller = app::disks::DiskController::create();
    controller->setHelperConnectionFactory(helper->factory());
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (controller->visibleDisks().size() < static_cast<std::size_t>(disks) &&
           Clock::now() < deadline)
      pump(1);
  }
  ~Setup() { Scripted::uninstall(); }
};

// The plain list with the texts the screen's cells show.
void fillPlainList(QListWidget& list, const std::vector<app::disks::DiskPtr>& disks) {
  list.clear();
  for (const auto& disk : disks) {
    list.addItem(
        QString::fromStdString(disk->displayName() + "  " + app::disks::typeText(*disk) + "  " +
                               platform::foundation::fileByteCountString(
                                   static_cast<std::int64_t>(disk->mediaSize().value_or(0)))));
  }
  if (list.count() > 0) list.setCurrentRow(0);
}

void report(benchmark::State& state, const std::vector<double>& screen,
            const std::vector<double>& plain) {
  const double s = median(screen), p = median(plain);
  state.counters["screen_us"] = s * 1e6;
  state.counters["plain_us"] = p * 1e6;
  state.counters["ratio"] = p > 0 ? s / p : 0;
  state.counters["per_disk_us"] = s * 1e6 / static_cast<double>(state.range(0));
}

// The screen's reload beside filling the plain list, once a round;
// `before` runs ahead of each round, untimed.
void timeReloads(benchmark::State& state, const std::function<void(QWViewController&)>& before) {
  Setup setup(static_cast<int>(state.range(0)));
  QWViewController screen(nullptr, setup.controller, false);
  screen.resize(760, 370);
  QListWidget plain;
  plain.resize(236, 350);
  std::vector<double> screenTimes, plainTimes;
  for (auto _ : state) {
    before(screen);
    const auto t0 = Clock::now();
    screen.reloadDiskList();
    const auto t1 = Clock::now();
    fillPlainList(plain, setup.controller->visibleDisks());
    const auto t2 = Clock::now();
    screenTimes.push_back(std::chrono::duration<double>(t1 - t0).count());
    plainTimes.push_back(std::chrono::duration<double>(t2 - t1).count());
    state.SetIterationTime(screenTimes.back());
  }
  report(state, screenTimes, plainTimes);
}

// The same disks again: every row is kept and filled afresh.
void Reload(benchmark::State& state) {
  timeReloads(state, [](QWViewController&) {});
}

// A disk has appeared at the end of the list: the rows before it are kept,
// one row is made for it (its row is dropped again before each round).
void Appear(benchmark::State& state) {
  timeReloads(state, [](QWViewController& screen) {
    auto* table = screen.findChild<QWDiskTableView*>("diskTableView");
    table->setRowCount(table->count() - 1, [] { return nullptr; });
    pump(1);  // the dropped row's cell is deleted, as between events
  });
}

void FirstPaint(benchmark::State& state) {
  Setup setup(static_cast<int>(state.range(0)));
  std::vector<double> screenTimes, plainTimes;
  QImage image(760, 370, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      QWViewController screen(nullptr, setup.controller, false);
      screen.resize(760, 370);
      screen.show();
      screen.render(&image);
    }
    const auto t1 = Clock::now();
    {
      QListWidget plain;
      plain.resize(236, 350);
      fillPlainList(plain, setup.controller->visibleDisks());
      plain.show();
      plain.render(&image);
    }
    const auto t2 = Clock::now();
    screenTimes.push_back(std::chrono::duration<double>(t1 - t0).count());
    plainTimes.push_back(std::chrono::duration<double>(t2 - t1).count());
    state.SetIterationTime(screenTimes.back());
    pump(1);
  }
  report(state, screenTimes, plainTimes);
}

BENCHMARK(Reload)->Arg(1)->Arg(10)->Arg(50)->UseManualTime()->MinTime(0.3);
BENCHMARK(Appear)->Arg(1)->Arg(10)->Arg(50)->UseManualTime()->MinTime(0.3);
BENCHMARK(FirstPaint)->Arg(1)->Arg(10)->Arg(50)->UseManualTime()->MinTime(0.3);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  appkit::installQtMainLoopDriver();
  appkit::setNamedColorTable(std::filesystem::path(QUELLON_APP_BUNDLE_DIR) /
                             "Contents/Resources/Colors.plist");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
