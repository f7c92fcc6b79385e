/*
 * Checks two things in QWDrawables. First, resizingBehavior maps raw 64-bit values 0 to 3 onto the
 * four behaviours and every other value to nullopt. Second, apply places a 186 × 350 design
 * rectangle inside a target rectangle for each behaviour, including degenerate targets. The cases
 * are a table, each traced under its own name and compared coordinate by coordinate.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/ui/drawing/QWDrawables.hpp"

namespace {

using Resizing = QWDrawables::ResizingBehavior;

TEST(ResizingBehaviorTest, RawValuesOutsideZeroToThreeAreNoCase) {
  EXPECT_EQ(QWDrawables::resizingBehavior(0), Resizing::aspectFit);
  EXPECT_EQ(QWDrawables::resizingBehavior(1), Resizing::aspectFill);
  EXPECT_EQ(QWDrawables::resizingBehavior(2), Resizing::stretch);
  EXPECT_EQ(QWDrawables::resizingBehavior(3), Resizing::center);
  // The two neighbours of the valid range and both int64 extremes are tried, so a narrowing or
  // overflowing conversion cannot land on a valid case.
  for (std::int64_t raw :
       {std::int64_t{-1}, std::int64_t{4}, std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::int64_t>::min()}) {
    EXPECT_EQ(QWDrawables::resizingBehavior(raw), std::nullopt) << raw;
  }
}

TEST(ResizingBehaviorTest, ApplyPlacesTheCanvasInTheTarget) {
  const QRectF master(0, 0, 186, 350);
  // Expected rectangles are written as arithmetic. For example, fitting into 93 × 700 takes
  // min(93/186, 700/350) = 0.5, giving 93 × 175, centred at 20 + (700 − 175)/2 = 282.5. Filling
  // 400 × 350 takes max(400/186, 1) ≈ 2.15, giving a height of ≈ 752.7 and a y of ≈ −201.3.
  struct Case {
    const char* name;
    Resizing behavior;
    QRectF design;
    QRectF target;
    QRectF expected;
  } cases[] = {
      {"fit: scale 1, centred across",
       Resizing::aspectFit,
       master,
       {0, 0, 400, 350},
       {107, 0, 186, 350}},
      {"fit: the smaller ratio",
       Resizing::aspectFit,
       master,
       {10, 20, 93, 700},
       {10, 20 + (700 - 175) / 2.0, 93, 175}},
      {"fill: the larger ratio, overflowing above and below",
       Resizing::aspectFill,
       master,
       {0, 0, 400, 350},
       {0, (350 - 350 * 400 / 186.0) / 2, 400, 350 * 400 / 186.0}},
      {"stretch: each axis its own", Resizing::stretch, master, {5, 6, 372, 175}, {5, 6, 372, 175}},
      {"stretch into a negative width: positive size, centred on the frame",
       Resizing::stretch,
       master,
       {100, 0, -200, 350},
       {-100, 0, 200, 350}},
      {"centre: no scaling", Resizing::center, master, {0, 0, 400, 400}, {107, 25, 186, 350}},
      {"the design rectangle itself", Resizing::aspectFill, master, master, master},
      {"the zero rectangle draws at design size", Resizing::stretch, master, {0, 0, 0, 0}, master},
      {"an empty target that is not the zero rectangle",
       Resizing::aspectFit,
       master,
       {0, 0, 0, 100},
       {0, 50, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRectF r = QWDrawables::apply(c.behavior, c.design, c.target);
    // A tolerance of 1e-9 allows for the fractional scale factors, such as 400/186, in the
    // expected values.
    EXPECT_NEAR(r.x(), c.expected.x(), 1e-9);
    EXPECT_NEAR(r.y(), c.expected.y(), 1e-9);
    EXPECT_NEAR(r.width(), c.expected.width(), 1e-9);
    EXPECT_NEAR(r.height(), c.expected.height(), 1e-9);
  }
}

}  // namespace
