/*
 * These tests call QWDrawables' static draw functions directly, each with a painter, a frame, a
 * resizing value and its own parameters, painting into images through paintFlipped and sampling
 * design points against the test colour table. The resizing value 2 (kStretch) fills the frame.
 * The value 0 fits the picture centred, as the aspect-fit test shows, and −1 or 4 draw nothing.
 * Colours drawn over others are computed with over(). Beyond the pictures themselves, the tests
 * require that each member restores the painter, draws nothing without a painter, width or
 * colours, draws alike at scale and at pixel ratio, and reads named colours at every draw.
 */
#include <gtest/gtest.h>

#include <QPainterPath>
#include <cmath>
#include <limits>

#include "app/ui/drawing/QWDrawables.hpp"
#include "tests/ui/drawing/Members.hpp"
#include "tests/ui/drawing/Pixels.hpp"

namespace {

using drawingtest::at;
using drawingtest::blankImage;
using drawingtest::over;
using drawingtest::paintFlipped;
using drawingtest::testColor;

constexpr std::int64_t kStretch = 2;
const QColor kAccent(140, 183, 228);
// Untouched pixels of a blank image read as this fully transparent colour.
const QColor kClear(0, 0, 0, 0);

class DrawablesTest : public ::testing::Test {
 protected:
  // The test colours are in force for every test of this fixture.
  drawingtest::ColorTable table{drawingtest::testColors()};

  // One member drawn at design size into an image of its canvas.
  template <typename Draw>
  static QImage drawn(int width, int height, Draw&& draw, qreal ratio = 1) {
    QImage image = blankImage(width, height, ratio);
    paintFlipped(image, [&](QPainter& p) { draw(&p, QRectF(0, 0, width, height)); });
    return image;
  }
};

struct Sample {
  QPointF point;
  QColor expected;
};

// Each sample may differ by up to 3 per channel. Its point is traced so a failure names where it
// was read.
void expectSamples(const QImage& image, const std::vector<Sample>& samples) {
  for (const auto& s : samples) {
    SCOPED_TRACE("at (" + std::to_string(s.point.x()) + ", " + std::to_string(s.point.y()) + ")");
    EXPECT_COLOR_NEAR(at(image, s.point.x(), s.point.y()), s.expected, 3);
  }
}

TEST_F(DrawablesTest, DetailPaneBarShowsTheUsedPartThroughItsTrack) {
  const QColor body = testColor("detailBgColor");
  const QColor track = testColor("progressBarBgColor");
  const QColor usedUnderTrack = over(track, kAccent);
  const QColor trackOnBody = over(track, body);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double used;
    bool showBar;
    std::vector<Sample> samples;
  } cases[] = {
      {"half used: the used part ends at the track's middle",
       0.5,
       true,
       {{{240, 236}, usedUnderTrack}, {{260, 236}, trackOnBody}, {{250, 245}, body}}},
      {"fully used: as long as the track",
       1,
       true,
       {{{478, 236}, usedUnderTrack}, {{482, 236}, body}}},
      {"one hundredth draws no used part", 0.01, true, {{{21.5, 236}, trackOnBody}}},
      {"just above one hundredth draws one", 0.0101, true, {{{21.5, 236}, usedUnderTrack}}},
      {"above 1 is drawn as 1", 2, true, {{{478, 236}, usedUnderTrack}, {{485, 236}, body}}},
      {"NaN (a volume of size 0) is drawn as 0", nan, true, {{{100, 236}, trackOnBody}}},
      {"below 0 is drawn as 0", -1, true, {{{100, 236}, trackOnBody}}},
      {"no bar: only the body", 0, false, {{{100, 236}, body}, {{245, 175}, body}}},
      {"rounded corners leave the corners clear",
       0.5,
       true,
       {{{0.5, 0.5}, kClear}, {{489.5, 349.5}, kClear}, {{12, 175}, body}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectSamples(drawn(490, 350,
                        [&](QPainter* p, const QRectF& f) {
                          QWDrawables::drawDetailGradientBgWithFrame(p, f, kStretch, c.used,
                                                                     c.showBar);
                        }),
                  c.samples);
  }
}

// The cases draw one cell of 186 × 68. The used part is scaled to 150 of the 160-point track,
// which starts at 14: half used ends at 14 + 75 = 89, and fully used ends at 164 with the track
// running on to 174.
TEST_F(DrawablesTest, DiskCellsBarAndStatusDot) {
  const QColor track = testColor("progressBarBgColor");
  const QColor green = testColor("colorGreen");
  const QColor grey = testColor("colorGrey");
  struct Case {
    const char* name;
    bool mounted;
    double used;
    bool showBar;
    std::vector<Sample> samples;
  } cases[] = {
      {"mounted, half used: used part over the track up to 89 (75 of 150)",
       true,
       0.5,
       true,
       {{{87, 12}, kAccent}, {{91, 12}, track}, {{6, 29}, green}}},
      {"mounted, full: 150 of the 160-point track, its last 10 points showing",
       true,
       1,
       true,
       {{{162, 12}, kAccent}, {{166, 12}, track}, {{172, 12}, track}, {{176, 12}, kClear}}},
      {"unmounted with a bar: the track over the used part",
       false,
       0.5,
       true,
       {{{90, 12}, over(track, kAccent)}, {{98, 12}, track}, {{6, 30}, grey}}},
      {"unmounted as the list draws it: used part, no track",
       false,
       0.5,
       false,
       {{{90, 12}, kAccent}, {{98, 12}, kClear}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectSamples(
        drawn(186, 68,
              [&](QPainter* p, const QRectF& f) {
                if (c.mounted) {
                  QWDrawables::drawDiskCellMountedWithFrame(p, f, kStretch, c.used, c.showBar);
                } else {
                  QWDrawables::drawDiskCellUnmountedWithFrame(p, f, kStretch, c.used, c.showBar);
                }
              }),
        c.samples);
  }
}

// With nothing used and no bar, the only drawing is the grey status dot.
TEST_F(DrawablesTest, UnmountedCellWithNothingUsedShowsOnlyTheGreyDot) {
  const QImage image = drawn(186, 68, [](QPainter* p, const QRectF& f) {
    QWDrawables::drawDiskCellUnmountedWithFrame(p, f, kStretch, 0, false);
  });
  EXPECT_COLOR_NEAR(at(image, 6, 29.85), testColor("colorGrey"), 3);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // The dot's box in image rows: x from 3 to 8 and y from 68 − 33 = 35 to 40. Every pixel
      // outside it must stay transparent.
      const bool inDot = x >= 3 && x < 9 && y >= 68 - 33 && y < 68 - 27;
      if (!inDot) {
        ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << ", " << y;
      }
    }
  }
}

TEST_F(DrawablesTest, TwiceTheDevicePixelsKeepTheGeometry) {
  const QImage image = drawn(
      186, 68,
      [](QPainter* p, const QRectF& f) {
        QWDrawables::drawDiskCellMountedWithFrame(p, f, kStretch, 0.5, true);
      },
      2);
  // Twice the device pixels doubles the image, 186 × 2 = 372, while the drawing stays in points.
  ASSERT_EQ(image.width(), 372);
  // The used part ends at 89 points: device pixel 178.
  EXPECT_COLOR_NEAR(at(image, 88.25, 12), kAccent, 3);
  EXPECT_COLOR_NEAR(at(image, 89.75, 12), testColor("progressBarBgColor"), 3);
}

TEST_F(DrawablesTest, RowGradientsRunAcrossAndExtendPastTheirEnds) {
  // The channel-wise integer mean of the two selected stops, expected halfway across the row.
  const QColor mid = [] {
    const QColor a = testColor("selectedGradientStart"), b = testColor("selectedGradientEnd");
    return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
  }();
  struct Case {
    const char* name;
    void (*draw)(QPainter*, const QRectF&, std::int64_t);
    std::vector<Sample> samples;
  } cases[] = {
      {"mounted: start to end across the row",
       &QWDrawables::drawDiskMountedGradientBgWithFrame,
       {{{0.5, 35}, testColor("mountedGradientStart")},
        {{185.5, 35}, testColor("mountedGradientEnd")},
        {{93, 2}, kClear},
        {{93, 67}, kClear}}},
      {"unmounted: the end colours held before 1.88 and after 183.89",
       &QWDrawables::drawDiskUnmountedGradientBgWithFrame,
       {{{1.2, 35}, testColor("unmountedGradientStart")},
        {{184.5, 35}, testColor("unmountedGradientEnd")}}},
      {"selected: halfway is the mean",
       &QWDrawables::drawDiskSelectedGradientBgWithFrame,
       {{{93, 35}, mid}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectSamples(drawn(186, 70, [&](QPainter* p, const QRectF& f) { c.draw(p, f, kStretch); }),
                  c.samples);
  }
}

TEST_F(DrawablesTest, DisabledImageButtonIsTheEnabledOneAtTwoThirdsAlpha) {
  const QImage enabled = drawn(71, 25, [](QPainter* p, const QRectF& f) {
    QWDrawables::drawImageButtonBgEnabledWithFrame(p, f, kStretch);
  });
  const QImage disabled = drawn(71, 25, [](QPainter* p, const QRectF& f) {
    QWDrawables::drawImageButtonBgDisabledWithFrame(p, f, kStretch);
  });
  EXPECT_COLOR_NEAR(at(enabled, 35, 12), kAccent, 2);
  QColor faded = kAccent;
  // 0.651 × 255 is 166, the alpha the enabled colour is expected to carry when disabled.
  faded.setAlpha(166);  // 0.651
  EXPECT_COLOR_NEAR(at(disabled, 35, 12), faded, 3);
  // The filled rectangle is larger than the button: the rounded clip cuts it.
  EXPECT_EQ(at(enabled, 0.5, 24.5).alpha(), 0);
  EXPECT_EQ(at(disabled, 70.9, 0.1).alpha(), 0);
}

TEST_F(DrawablesTest, MasterBackgroundLeavesTheDestinationAsItWas) {
  QImage image = blankImage(186, 350);
  // A coloured destination, so that any drawing at all would change it.
  image.fill(QColor(12, 34, 56));
  const QImage before = image.copy();
  paintFlipped(image, [](QPainter& p) {
    QWDrawables::drawMasterGradientBgWithFrame(&p, QRectF(0, 0, 186, 350), kStretch);
  });
  EXPECT_EQ(image, before);
}

TEST_F(DrawablesTest, AllowIllustration) {
  const QColor card = testColor("tutorialBGColor");
  const QImage image = drawn(648, 420, [](QPainter* p, const QRectF& f) {
    // Resizing 0 into the picture's own 648 × 420 frame draws it at scale 1.
    QWDrawables::drawTAllowKextWithFrame(p, f, 0);
  });
  expectSamples(image, {
                           {{300, 300}, card},
                           {{10, 10}, kClear},
                           {{455, 190}, QColor(255, 255, 255)},    // button face
                           {{490.5, 168}, QColor(91, 91, 91)},     // pointer body
                           {{487.3, 165}, QColor(255, 255, 255)},  // pointer outline
                           {{539.16 - 0.51 * 430.16, 332.5}, QColor(143, 173, 204)},  // separator
                           {{303, 93}, kAccent},                  // current step
                           {{347, 93}, QColor(209, 209, 209)},    // other step
                           {{326, 92.5}, QColor(209, 209, 209)},  // line between
                           {{300, 128.5}, card},                  // below the panel shadow's clip
                       });
  // The panel is seen only by its shadow: half-transparent grey inside it,
  // softening at its lower edge, nothing below its clip.
  EXPECT_COLOR_NEAR(at(image, 300, 180), over(QColor(201, 201, 201, 128), card), 3);
  const QColor edge = at(image, 300, 139);
  EXPECT_GT(edge.red(), at(image, 300, 180).red()) << drawingtest::describe(edge);
  EXPECT_LT(edge.red(), card.red()) << drawingtest::describe(edge);
}

TEST_F(DrawablesTest, AllowButtonBorderShowsOutsideTheFaceOnly) {
  // At four device pixels a point: the stroke is centred on the face's edge
  // at y = 176.5; its inner half would darken the face.
  const QImage image = drawn(
      648, 420, [](QPainter* p, const QRectF& f) { QWDrawables::drawTAllowKextWithFrame(p, f, 0); },
      4);
  // At ratio 4, device rows fall every quarter point. The row at 176.6 lies just inside the face
  // and must stay white; the row at 176.1 lies just outside and must be clearly darker than the
  // card.
  EXPECT_COLOR_NEAR(at(image, 480, 176.6), QColor(255, 255, 255), 2);
  const QColor outside = at(image, 480, 176.1);
  EXPECT_LT(outside.red(), testColor("tutorialBGColor").red() - 10)
      << drawingtest::describe(outside);
}

TEST_F(DrawablesTest, RestartIllustration) {
  const QColor card = testColor("tutorialBGColor");
  const QImage image = drawn(
      648, 420, [](QPainter* p, const QRectF& f) { QWDrawables::drawTRestartWithFrame(p, f, 0); });
  expectSamples(image,
                {
                    {{100, 300}, card},
                    {{250, 220}, QColor(255, 255, 255)},  // dialog face
                    {{388, 167}, QColor(43, 145, 255)},   // blue button, lightened by its sheen
                    {{270, 167}, QColor(245, 245, 245)},  // grey button
                    {{283.5, 145}, QColor(91, 91, 91)},   // pointer body, moved
                    {{515.16 - 0.51 * 430.16, 332.5}, QColor(143, 173, 204)},
                    {{342, 100}, kAccent},
                    {{298, 100}, QColor(209, 209, 209)},
                    {{195.5, 200}, card},  // outside the shadow's clip
                });
  // The dialog's shadow is multiplied into the card just outside its edge.
  const QColor shadowed = at(image, 197.5, 200);
  EXPECT_LT(shadowed.green(), card.green() - 10) << drawingtest::describe(shadowed);
  EXPECT_EQ(shadowed.alpha(), 255);
}

// A snapshot of the painter state that a member could change: transform, clipping flag, clip
// bounds, composition mode and opacity. == compares all five.
struct PainterState {
  QTransform transform;
  bool clipping;
  QRectF clip;
  QPainter::CompositionMode mode;
  qreal opacity;

  explicit PainterState(const QPainter& p)
      : transform(p.transform()),
        clipping(p.hasClipping()),
        clip(p.clipBoundingRect()),
        mode(p.compositionMode()),
        opacity(p.opacity()) {}
  bool operator==(const PainterState& o) const {
    return transform == o.transform && clipping == o.clipping && clip == o.clip && mode == o.mode &&
           opacity == o.opacity;
  }
};

TEST_F(DrawablesTest, EveryMemberLeavesThePainterAsItFoundIt) {
  // Each member is drawn twice: once with the test colours, and once with an empty table laid over
  // them.
  for (const bool colorsMissing : {false, true}) {
    // The empty table lives in the optional for the whole inner loop and is set only on the second
    // pass.
    std::optional<drawingtest::ColorTable> empty;
    if (colorsMissing) empty.emplace(std::map<std::string, std::string>{});
    for (const auto& m : drawingtest::members()) {
      SCOPED_TRACE(std::string(m.name) + (colorsMissing ? ", colours missing" : ""));
      // The image is 20 larger than the canvas, giving a margin of 10 on every side for the
      // translated and flipped painter.
      QImage image = blankImage(m.canvas.width() + 20, m.canvas.height() + 20);
      image.fill(QColor(1, 2, 3));
      const QImage before = image.copy();
      {
        QPainter p(&image);
        p.translate(10, m.canvas.height() + 10);
        p.scale(1, -1);
        // A clip one point short of the canvas and an opacity of 0.9 give the snapshot values that
        // differ from a fresh painter's, so a member that resets them is caught.
        p.setClipRect(QRectF(0, 0, m.canvas.width(), m.canvas.height() - 1));
        p.setOpacity(0.9);
        const PainterState state(p);
        m.draw(&p, QRectF(0, 0, m.canvas.width(), m.canvas.height()), kStretch);
        EXPECT_TRUE(PainterState(p) == state);
      }
      // Members that use named colours must draw nothing when those colours are missing; the 1, 2,
      // 3 fill shows any pixel touched.
      if (colorsMissing && m.usesNamedColors) {
        EXPECT_EQ(image, before) << "drew without colours";
      }
    }
  }
}

TEST_F(DrawablesTest, NoPainterNoResizingBehaviourOrNoWidthDrawsNothing) {
  for (const auto& m : drawingtest::members()) {
    SCOPED_TRACE(m.name);
    // A null painter is passed only to see the call return.
    m.draw(nullptr, QRectF(0, 0, 100, 100), kStretch);
    for (const std::int64_t resizing : {std::int64_t{-1}, std::int64_t{4}}) {
      QImage image = blankImage(m.canvas.width(), m.canvas.height());
      paintFlipped(image, [&](QPainter& p) {
        m.draw(&p, QRectF(0, 0, m.canvas.width(), m.canvas.height()), resizing);
      });
      EXPECT_EQ(image, blankImage(m.canvas.width(), m.canvas.height())) << resizing;
    }
    // A frame without width: the fitted picture has no size at all.
    QImage image = blankImage(m.canvas.width(), m.canvas.height());
    // With resizing 0, a zero-width frame leaves the fitted picture no size, so nothing may be
    // drawn.
    paintFlipped(image, [&](QPainter& p) { m.draw(&p, QRectF(0, 0, 0, m.canvas.height()), 0); });
    EXPECT_EQ(image, blankImage(m.canvas.width(), m.canvas.height())) << "empty frame";
  }
}

TEST_F(DrawablesTest, AspectFitDrawsTheWholePictureCentredInAWiderFrame) {
  // 490 × 350 into 980 × 350: scale 1, the pane from x = 245 to 735.
  QImage image = blankImage(980, 350);
  paintFlipped(image, [](QPainter& p) {
    QWDrawables::drawDetailGradientBgWithFrame(&p, QRectF(0, 0, 980, 350), 0, 1, true);
  });
  EXPECT_EQ(at(image, 240, 175).alpha(), 0);
  EXPECT_COLOR_NEAR(at(image, 260, 175), testColor("detailBgColor"), 3);
  EXPECT_COLOR_NEAR(at(image, 245 + 478, 236), over(testColor("progressBarBgColor"), kAccent), 3);
  EXPECT_EQ(at(image, 740, 175).alpha(), 0);
}

}  // namespace

namespace {

// The share of pixels that differ by more than `tolerance` in any channel.
double differingShare(const QImage& a, const QImage& b, int tolerance) {
  // Images of different sizes count as differing everywhere.
  if (a.size() != b.size()) return 1;
  long differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (!drawingtest::near(a.pixelColor(x, y), b.pixelColor(x, y), tolerance)) ++differing;
    }
  }
  return static_cast<double>(differing) / (a.width() * a.height());
}

TEST_F(DrawablesTest, IllustrationAtTwiceItsSizeMatchesItAtTwiceTheDevicePixels) {
  // Shadows grow with the picture (its scale) and with the screen (its pixel
  // ratio) alike, so both roads give the same pixels.
  for (const auto draw :
       {&QWDrawables::drawTAllowKextWithFrame, &QWDrawables::drawTRestartWithFrame}) {
    // The same picture drawn at twice its size at ratio 1, and at design size at ratio 2. Setting
    // the dense image's ratio to 1 lets both be read as the same 1296 × 840 grid. Fewer than 0.05
    // % of pixels may differ by more than 1 per channel.
    const QImage scaled = drawn(1296, 840, [&](QPainter* p, const QRectF& f) { draw(p, f, 0); });
    QImage dense = drawn(
        648, 420, [&](QPainter* p, const QRectF& f) { draw(p, f, 0); }, 2);
    dense.setDevicePixelRatio(1);
    EXPECT_LT(differingShare(scaled, dense, 1), 0.0005);
  }
}

TEST_F(DrawablesTest, NamedColoursAreLookedUpAtEveryDraw) {
  const auto draw = [](QPainter* p, const QRectF& f) {
    QWDrawables::drawDetailGradientBgWithFrame(p, f, kStretch, 0, false);
  };
  EXPECT_COLOR_NEAR(at(drawn(490, 350, draw), 245, 175), testColor("detailBgColor"), 0);
  // A copy of the test colours with one entry changed is laid over the fixture's table. The same
  // draw function must then show the new colour exactly.
  auto colors = drawingtest::testColors();
  colors["detailBgColor"] = "#0A0B0C";
  drawingtest::ColorTable changed(colors);
  EXPECT_COLOR_NEAR(at(drawn(490, 350, draw), 245, 175), QColor(10, 11, 12), 0);
}

}  // namespace
