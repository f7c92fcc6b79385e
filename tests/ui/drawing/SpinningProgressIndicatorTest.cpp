/*
 * Exercises SpinningProgressIndicatorLayer as a widget. The tests cover its initial empty state,
 * fin geometry derived from the widget size, stepping and wrapping the lit-fin position,
 * timer-driven running, the determinate pie, and drawing nothing without a colour. Pictures come
 * from QWidget::render into a transparent image the size of the widget, so pixel coordinates are
 * widget coordinates and pixel alpha shows what was painted. Timed tests pump the event loop with
 * uitest::runUntil until a deadline or condition is met.
 */
#include "app/ui/drawing/SpinningProgressIndicatorLayer.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cmath>
#include <limits>

#include "tests/ui/drawing/Pixels.hpp"
#include "tests/ui_support/UiTest.hpp"

namespace {

// An opaque fin colour makes pixel alpha reflect only coverage and fin opacity.
const QColor kFin(20, 40, 200);

// The indicator painted alone into a transparent image; pixels in widget
// coordinates (y down).
QImage rendered(QWidget& view) {
  QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // Only DrawChildren is passed, leaving out DrawWindowBackground, so untouched pixels stay at
  // alpha 0.
  view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

TEST(SpinningProgressIndicatorTest, NewIndicatorIsStoppedWithoutFinsOrColour) {
  SpinningProgressIndicatorLayer spinner;
  EXPECT_FALSE(spinner.isRunning());
  EXPECT_FALSE(spinner.isDeterminate());
  EXPECT_EQ(spinner.numFins(), 0);
  EXPECT_TRUE(spinner.finLayers().empty());
  EXPECT_FALSE(spinner.color().has_value());
  // Nothing to light: no step, nothing indexed.
  spinner.advancePosition();
  EXPECT_EQ(spinner.fposition(), 0);
}

TEST(SpinningProgressIndicatorTest, FinsAreLaidOutForTheSizeAndAgainOnResize) {
  SpinningProgressIndicatorLayer spinner;
  spinner.setNumberOfFins(12);
  // The expected fin heights fit 0.3 of the shorter side, 50 → 15 here and 40 → 12 after the next
  // resize. The corner radius is half the fin width, 4.75 / 2 = 2.375, and every fin sits at the
  // widget centre.
  spinner.resize(100, 50);
  ASSERT_EQ(spinner.finLayers().size(), 12u);
  for (const auto& fin : spinner.finLayers()) {
    EXPECT_DOUBLE_EQ(fin.bounds.x(), 0);
    EXPECT_DOUBLE_EQ(fin.bounds.y(), 0);
    EXPECT_DOUBLE_EQ(fin.bounds.width(), 4.75);
    EXPECT_DOUBLE_EQ(fin.bounds.height(), 15);
    EXPECT_DOUBLE_EQ(fin.anchorPoint.x(), 0.5);
    EXPECT_DOUBLE_EQ(fin.anchorPoint.y(), -0.63);
    EXPECT_EQ(fin.position, QPointF(50, 25));
    EXPECT_DOUBLE_EQ(fin.cornerRadius, 2.375);
  }
  spinner.resize(40, 200);
  // Resizing recomputes all fins; index 3 stands in for the rest.
  EXPECT_DOUBLE_EQ(spinner.finLayers()[3].bounds.height(), 12);
  EXPECT_EQ(spinner.finLayers()[3].position, QPointF(20, 100));
  // At zero size the fin width collapses to 0, but the anchor stays at −0.63.
  spinner.resize(0, 0);
  EXPECT_DOUBLE_EQ(spinner.finLayers()[3].bounds.width(), 0);
  EXPECT_DOUBLE_EQ(spinner.finLayers()[3].anchorPoint.y(), -0.63);
}

TEST(SpinningProgressIndicatorTest, StepFromTheLastFinLightsTheFirst) {
  SpinningProgressIndicatorLayer spinner;
  spinner.resize(100, 50);
  spinner.setColor(kFin);
  spinner.setNumberOfFins(12);
  // Eleven steps from 0 reach 11, the last of 12 fins, so the next step must wrap.
  for (int i = 0; i < 11; ++i) spinner.advancePosition();
  ASSERT_EQ(spinner.fposition(), 11);
  // Let every fin lit so far fade down.
  const auto faded = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(SpinningProgressIndicatorLayer::kFadeMs + 50);
  // Waiting kFadeMs plus a 50 ms margin lets earlier fins finish fading before the wrap step is
  // rendered.
  uitest::runUntil([&] { return std::chrono::steady_clock::now() >= faded; });
  spinner.advancePosition();
  EXPECT_EQ(spinner.fposition(), 0);
  // The first fin points up from the centre: lit at once, then settling at
  // the faint resting opacity; the fin opposite rests there already.
  const QImage image = rendered(spinner);
  // The centre is at (50, 25) and y points down. Row 8 lies on the upward fin, and row 42 lies on
  // the fin opposite it.
  const QColor top = image.pixelColor(50, 8);
  const QColor bottom = image.pixelColor(50, 42);
  EXPECT_GT(top.alpha(), 150) << drawingtest::describe(top);
  EXPECT_LT(bottom.alpha(), 30) << drawingtest::describe(bottom);
  EXPECT_GT(bottom.alpha(), 0) << drawingtest::describe(bottom);
  // Index 6 of 12 is half a turn from index 0, so it is the fin opposite.
  EXPECT_DOUBLE_EQ(spinner.finLayers()[0].opacity, spinner.finLayers()[6].opacity);
}

TEST(SpinningProgressIndicatorTest, FewerFinsThanThePositionStartAgainAtTheFirst) {
  SpinningProgressIndicatorLayer spinner;
  spinner.setNumberOfFins(12);
  // Nine steps leave the position at 9, past the last of 4 fins. The step after the cut lands on
  // 1, not on (9 + 1) mod 4 = 2.
  for (int i = 0; i < 9; ++i) spinner.advancePosition();
  spinner.setNumberOfFins(4);
  spinner.advancePosition();
  EXPECT_EQ(spinner.fposition(), 1);
  spinner.setNumberOfFins(0);
  spinner.advancePosition();
  EXPECT_EQ(spinner.fposition(), 0);
}

TEST(SpinningProgressIndicatorTest, RunsOnItsTimerAndStopsWithIt) {
  SpinningProgressIndicatorLayer spinner;
  spinner.setNumberOfFins(12);
  spinner.startAnimation();
  EXPECT_TRUE(spinner.isRunning());
  // Reaching at least 2 shows the timer fired more than once; the assertion stops the test if
  // runUntil gives up first.
  ASSERT_TRUE(uitest::runUntil([&] { return spinner.fposition() >= 2; }));
  spinner.stopAnimation();
  EXPECT_FALSE(spinner.isRunning());
  const int stoppedAt = spinner.fposition();
  // Waiting four step periods with no change in position shows the timer was stopped, not merely
  // slow.
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(4 * SpinningProgressIndicatorLayer::kStepMs);
  uitest::runUntil([&] { return std::chrono::steady_clock::now() >= until; });
  EXPECT_EQ(spinner.fposition(), stoppedAt);
}

// Whether the pie covers each quarter of a 100 × 100 indicator, sampled
// halfway between the centre and the pie's edge.
struct Quarters {
  // The fields are ordered clockwise from the top right, matching the sample order in pieQuarters.
  bool topRight, bottomRight, bottomLeft, topLeft;
  bool operator==(const Quarters&) const = default;
};

Quarters pieQuarters(const QImage& image) {
  const auto filled = [&](int x, int y) { return image.pixelColor(x, y).alpha() > 128; };
  // Each sample is 15 px from the centre (50, 50) on both axes, about 21.2 px diagonally, roughly
  // half of the ≈ 42.67 disc radius. The threshold of 128 tolerates anti-aliased edges.
  return {filled(65, 35), filled(65, 65), filled(35, 65), filled(35, 35)};
}

TEST(SpinningProgressIndicatorTest, DeterminatePieFillsClockwiseFromTheTop) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double value;
    double maximum;
    Quarters expected;
  } cases[] = {
      {"a quarter: the top-right quarter", 25, 100, {true, false, false, false}},
      {"three quarters", 75, 100, {true, true, true, false}},
      {"full", 100, 100, {true, true, true, true}},
      {"above the maximum: full, no more", 250, 100, {true, true, true, true}},
      {"zero: no pie", 0, 100, {false, false, false, false}},
      {"maximum zero: an empty pie, no division", 10, 0, {false, false, false, false}},
      {"NaN: no pie", nan, 100, {false, false, false, false}},
      {"negative: no pie", -30, 100, {false, false, false, false}},
  };
  SpinningProgressIndicatorLayer spinner;
  spinner.resize(100, 100);
  spinner.setColor(kFin);
  spinner.setNumberOfFins(12);
  spinner.setDeterminate(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One indicator is reused, so each case sets the maximum and then the value, replacing the
    // previous case's state.
    spinner.setMaxValue(c.maximum);
    spinner.setDoubleValue(c.value);
    const QImage image = rendered(spinner);
    EXPECT_TRUE(pieQuarters(image) == c.expected);
    // The outline circle, radius 98 / 2.1 and 2 wide, is always there; the
    // fins are not drawn in this mode.
    const int onCircle = static_cast<int>(std::lround(50 + 98 / 2.1));
    EXPECT_GT(image.pixelColor(onCircle, 50).alpha(), 128);
    // Just left of the pie's start at the top: covered only by a full turn.
    EXPECT_EQ(image.pixelColor(47, 12).alpha(), c.expected.topLeft ? 255 : 0);
  }
}

TEST(SpinningProgressIndicatorTest, FullPieIsADiscInsideTheOutline) {
  SpinningProgressIndicatorLayer spinner;
  spinner.resize(100, 100);
  spinner.setColor(kFin);
  spinner.setDeterminate(true);
  spinner.setMaxValue(1);
  spinner.setDoubleValue(1);
  const QImage image = rendered(spinner);
  // Disc radius 98 / 2.1 − 4 ≈ 42.67, outline at ≈ 46.67: a gap between.
  EXPECT_EQ(image.pixelColor(50 + 41, 50).alpha(), 255);
  EXPECT_EQ(image.pixelColor(50 + 44, 50).alpha(), 0);
  EXPECT_EQ(image.pixelColor(50, 50 - 41).alpha(), 255);
}

TEST(SpinningProgressIndicatorTest, WithoutAColourNothingIsDrawn) {
  SpinningProgressIndicatorLayer spinner;
  spinner.resize(60, 60);
  spinner.setNumberOfFins(8);
  spinner.advancePosition();
  QImage blank(60, 60, QImage::Format_ARGB32_Premultiplied);
  blank.fill(Qt::transparent);
  // QImage equality compares the pixels. A step in indeterminate mode and a full value in
  // determinate mode both leave the image fully transparent when no colour is set.
  EXPECT_EQ(rendered(spinner), blank);
  spinner.setDeterminate(true);
  spinner.setMaxValue(1);
  spinner.setDoubleValue(1);
  EXPECT_EQ(rendered(spinner), blank);
}

}  // namespace
