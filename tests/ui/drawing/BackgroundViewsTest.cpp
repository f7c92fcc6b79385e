/*
 * These tests render each background view on its own, with no window background, into a
 * transparent image, and sample pixels against a test colour table. The fixture's ColorTable
 * member holds the test colours for each test. The tests check the detail pane's bar as its
 * fraction changes, its drawing at both pixel ratios and under a partial repaint, the
 * illustrations staying at design size in the bottom-left corner, the plain colour views filling
 * or staying transparent, and the master pane drawing nothing.
 */
#include <gtest/gtest.h>

#include <QWidget>
#include <functional>
#include <memory>

#include "app/ui/drawing/DetailGradientView.hpp"
#include "app/ui/drawing/MainBgView.hpp"
#include "app/ui/drawing/MasterGradientView.hpp"
#include "app/ui/drawing/TApproveKextBgView.hpp"
#include "app/ui/drawing/TRecoveryModeView.hpp"
#include "app/ui/drawing/TRestartView.hpp"
#include "tests/ui/drawing/Pixels.hpp"

namespace {

using drawingtest::at;
using drawingtest::over;
using drawingtest::testColor;

// The used part's colour, which is not taken from the colour table.
const QColor kAccent(140, 183, 228);

// The view painted alone (no window background) into a transparent image;
// `region` limits the repaint to part of the view.
QImage rendered(QWidget& view, qreal ratio = 1, const QRegion& region = {}) {
  // Rendering a region at its own top-left puts each repainted pixel where a full render would put
  // it, so the two images can be compared pixel by pixel.
  QImage image = drawingtest::blankImage(view.width(), view.height(), ratio);
  view.render(&image, region.isEmpty() ? QPoint() : region.boundingRect().topLeft(), region,
              QWidget::DrawChildren);
  return image;
}

class BackgroundViewsTest : public ::testing::Test {
 protected:
  // The test colours are in force for the lifetime of each test.
  drawingtest::ColorTable table{drawingtest::testColors()};
};

TEST_F(BackgroundViewsTest, DetailPaneShowsItsBarOnlyOnceItsOwnerSetsAFraction) {
  DetailGradientView view;
  view.resize(490, 350);
  const QColor body = testColor("detailBgColor");
  const QColor track = testColor("progressBarBgColor");
  // The cases run in order on the same view, so "back to 0" starts from a view that has been
  // showing its track.
  struct Case {
    const char* name;
    std::function<void(DetailGradientView&)> set;
    QColor atQuarter;  // inside the bar, a quarter along
    QColor atThreeQuarters;
  } cases[] = {
      {"a new pane: no track, no used part", [](DetailGradientView&) {}, body, body},
      {"half used", [](DetailGradientView& v) { v.fractionUsed = 0.5; }, over(track, kAccent),
       over(track, body)},
      {"0.005: the track but no used part", [](DetailGradientView& v) { v.fractionUsed = 0.005; },
       over(track, body), over(track, body)},
      {"back to 0: no track again", [](DetailGradientView& v) { v.fractionUsed = 0; }, body, body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(view);
    const QImage image = rendered(view);
    // The bar spans 20 to 480 on this 490-wide view, which is 460 long. A quarter along is 20 +
    // 115 and three quarters along is 20 + 345, both on its centre line at 236.
    EXPECT_COLOR_NEAR(at(image, 20 + 115, 236), c.atQuarter, 3);
    EXPECT_COLOR_NEAR(at(image, 20 + 345, 236), c.atThreeQuarters, 3);
  }
}

TEST_F(BackgroundViewsTest, DetailPaneStretchesOverItsBoundsAtAnyPixelRatio) {
  DetailGradientView view;
  view.resize(980, 700);
  // Twice the previous canvas, so the bar and its used end double with it.
  view.fractionUsed = 0.5;
  for (const qreal ratio : {1.0, 2.0}) {
    SCOPED_TRACE(ratio);
    const QImage image = rendered(view, ratio);
    // Twice the canvas: the bar from x = 40 to 960 at y = 466…478, used to 500.
    EXPECT_COLOR_NEAR(at(image, 490, 472), over(testColor("progressBarBgColor"), kAccent), 3);
    EXPECT_COLOR_NEAR(at(image, 510, 472),
                      over(testColor("progressBarBgColor"), testColor("detailBgColor")), 3);
    EXPECT_COLOR_NEAR(at(image, 490, 490), testColor("detailBgColor"), 3);
  }
}

TEST_F(BackgroundViewsTest, APartialRepaintDrawsThePictureOfTheWholeView) {
  DetailGradientView view;
  view.resize(490, 350);
  view.fractionUsed = 0.5;
  const QImage whole = rendered(view);
  // Only a strip around the used part's end (widget coordinates, y down).
  const QRect strip(200, 100, 100, 40);
  // Only the strip is repainted. Each of its pixels must match the whole render and be opaque, and
  // pixels outside the strip stay transparent.
  const QImage part = rendered(view, 1, QRegion(strip));
  int painted = 0;
  for (int y = strip.top(); y <= strip.bottom(); ++y) {
    for (int x = strip.left(); x <= strip.right(); ++x) {
      ASSERT_EQ(part.pixel(x, y), whole.pixel(x, y)) << x << ", " << y;
      painted += qAlpha(part.pixel(x, y)) > 0;
    }
  }
  // Every pixel of the 100 × 40 strip, 4000 in all, must be painted.
  EXPECT_EQ(painted, strip.width() * strip.height());
  EXPECT_EQ(qAlpha(part.pixel(10, 10)), 0) << "painted outside the repainted strip";
}

TEST_F(BackgroundViewsTest, IllustrationsSitAtDesignSizeInTheBottomLeftCorner) {
  struct Case {
    const char* name;
    std::unique_ptr<QWidget> view;
  };
  Case cases[] = {
      {"TApproveKextBgView", std::make_unique<TApproveKextBgView>()},
      {"TRestartView", std::make_unique<TRestartView>()},
  };
  const QColor card = testColor("tutorialBGColor");
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The view is far larger than the picture, which must not grow to fill it.
    c.view->resize(1000, 800);
    const QImage image = rendered(*c.view);
    // The card spans about 21…630 × 21.5…398.5 points from the bottom left.
    EXPECT_COLOR_NEAR(at(image, 60, 60), card, 3);
    // Both samples fall inside the card's span given above.
    EXPECT_COLOR_NEAR(at(image, 600, 380), card, 3);
    int outside = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        // In image rows counted from the top, the 648 × 420 picture occupies x below 648 and y
        // from 800 − 420 = 380 down to the bottom edge.
        const bool inPicture = x < 648 && y >= 800 - 420;
        if (!inPicture && qAlpha(image.pixel(x, y)) != 0) ++outside;
      }
    }
    EXPECT_EQ(outside, 0);
  }
}

// Each colour table of its own in turn (a table ends by going back to the
// bundle's).
TEST(ColourBackgroundViewsTest, FillTheViewOrStayTransparent) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
    const char* colorName;
  } cases[] = {
      {"MainBgView", [] { return std::make_unique<MainBgView>(); }, "bgColor"},
      {"TRecoveryModeView", [] { return std::make_unique<TRecoveryModeView>(); },
       "tutorialBGColor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = c.make();
    view->resize(120, 80);
    {
      drawingtest::ColorTable table(drawingtest::testColors());
      const QImage image = rendered(*view, 2);
      // At ratio 2 the samples just inside opposite corners must match the colour exactly, so the
      // fill reaches every edge.
      EXPECT_COLOR_NEAR(at(image, 0.2, 0.2), testColor(c.colorName), 0);
      EXPECT_COLOR_NEAR(at(image, 119.8, 79.8), testColor(c.colorName), 0);
    }
    {
      drawingtest::ColorTable empty(std::map<std::string, std::string>{});
      // With the colour missing the view paints nothing at all, leaving the image fully
      // transparent.
      const QImage bare = rendered(*view);
      EXPECT_EQ(bare, drawingtest::blankImage(120, 80)) << "painted without its colour";
    }
    // The colour is looked up anew at every paint.
    drawingtest::ColorTable changed(std::map<std::string, std::string>{{c.colorName, "#123456"}});
    EXPECT_COLOR_NEAR(at(rendered(*view), 60, 40), QColor(0x12, 0x34, 0x56), 0);
  }
}

TEST_F(BackgroundViewsTest, MasterPaneDrawsNothingVisible) {
  MasterGradientView view;
  view.resize(186, 350);
  // The master pane must leave the transparent image exactly as it was.
  EXPECT_EQ(rendered(view), drawingtest::blankImage(186, 350));
}

}  // namespace
