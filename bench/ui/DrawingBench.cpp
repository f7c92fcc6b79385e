// What one disk cell and one detail pane cost to draw, at 1× and 2× device
// pixels, beside filling the same rectangle with one colour in the same run.
// Each benchmark times both, one after the other, many times, and reports the
// medians and their ratio; "list50_ms" is fifty cells, the most a scrolling
// list redraws in one frame (smooth scrolling wants it well under 16 ms).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/ui/drawing/QWDrawables.hpp"
#include "platform/appkit/NamedColor.hpp"
#include "quellon/BundleLayout.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

template <typename Draw>
void timeBesideFill(benchmark::State& state, QSize size, Draw draw, bool listCell = false) {
  const qreal ratio = static_cast<qreal>(state.range(0));
  QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(QColor(236, 236, 236));
  const QRectF bounds(0, 0, size.width(), size.height());
  std::vector<double> drawn, filled;
  for (auto _ : state) {
    QPainter painter(&image);
    painter.translate(0, size.height());
    painter.scale(1, -1);
    const auto t0 = Clock::now();
    draw(painter, bounds);
    const auto t1 = Clock::now();
    painter.fillRect(bounds, QColor(247, 249, 252));
    const auto t2 = Clock::now();
    const double drawSeconds = std::chrono::duration<double>(t1 - t0).count();
    drawn.push_back(drawSeconds);
    filled.push_back(std::chrono::duration<double>(t2 - t1).count());
    state.SetIterationTime(drawSeconds);
  }
  const double drawMedian = median(drawn);
  const double fillMedian = median(filled);
  state.counters["draw_us"] = drawMedian * 1e6;
  state.counters["fill_us"] = fillMedian * 1e6;
  state.counters["ratio"] = fillMedian > 0 ? drawMedian / fillMedian : 0;
  if (listCell) state.counters["list50_ms"] = drawMedian * 50 * 1e3;
}

void DiskCell(benchmark::State& state) {
  timeBesideFill(
      state, QSize(186, 68),
      [](QPainter& p, const QRectF& bounds) {
        QWDrawables::drawDiskCellMountedWithFrame(&p, bounds, 2, 0.62, true);
      },
      true);
}

void DetailPane(benchmark::State& state) {
  timeBesideFill(state, QSize(490, 350), [](QPainter& p, const QRectF& bounds) {
    QWDrawables::drawDetailGradientBgWithFrame(&p, bounds, 2, 0.62, true);
  });
}

// The picture with shadows and groups, for scale.
void RestartIllustration(benchmark::State& state) {
  timeBesideFill(state, QSize(648, 420), [](QPainter& p, const QRectF& bounds) {
    QWDrawables::drawTRestartWithFrame(&p, bounds, 0);
  });
}

BENCHMARK(DiskCell)->Arg(1)->Arg(2)->UseManualTime()->MinTime(0.5);
BENCHMARK(DetailPane)->Arg(1)->Arg(2)->UseManualTime()->MinTime(0.5);
BENCHMARK(RestartIllustration)->Arg(1)->Arg(2)->UseManualTime()->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  appkit::setNamedColorTable(std::filesystem::path(QUELLON_APP_BUNDLE_DIR) /
                             "Contents/Resources/Colors.plist");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
