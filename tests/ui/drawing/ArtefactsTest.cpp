// Every picture, view and spinner state drawn with the colours the bundle
// ships, on a light desktop grey: each checked for what it must show, and
// saved as PNGs beside the test for a person to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "app/ui/drawing/DetailGradientView.hpp"
#include "app/ui/drawing/MainBgView.hpp"
#include "app/ui/drawing/MasterGradientView.hpp"
#include "app/ui/drawing/SpinningProgressIndicatorLayer.hpp"
#include "app/ui/drawing/TApproveKextBgView.hpp"
#include "app/ui/drawing/TRecoveryModeView.hpp"
#include "app/ui/drawing/TRestartView.hpp"
#include "platform/appkit/NamedColor.hpp"
#include "quellon/BundleLayout.hpp"
#include "tests/ui/drawing/Members.hpp"
#include "tests/ui/drawing/Pixels.hpp"

namespace {

const QColor kDesktop(236, 236, 236);

class ArtefactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path shipped =
        std::filesystem::path(QUELLON_APP_BUNDLE_DIR) / "Contents/Resources/Colors.plist";
    ASSERT_TRUE(std::filesystem::exists(shipped)) << shipped;
    appkit::setNamedColorTable(shipped);
    QDir().mkpath(QUELLON_DRAWING_ARTEFACTS);
  }
  void TearDown() override { appkit::setNamedColorTable(std::nullopt); }

  static void save(const QImage& image, const std::string& name) {
    const QString path = QString(QUELLON_DRAWING_ARTEFACTS) + "/" + QString::fromStdString(name);
    ASSERT_TRUE(image.save(path, "PNG")) << path.toStdString();
  }

  // The share of pixels in which two pictures of one size differ.
  static double differingShare(const QImage& a, const QImage& b) {
    std::size_t differing = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
    return static_cast<double>(differing) / (static_cast<double>(a.width()) * a.height());
  }
  // The mean difference of the colour channels of two pictures of one size.
  static double meanDifference(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) {
        const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
        sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) +
               std::abs(p.blue() - q.blue());
      }
    return sum / (3.0 * a.width() * a.height());
  }

  static QImage onDesktop(QWidget& view, qreal ratio) {
    QImage image(view.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(kDesktop);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  }
};

TEST_F(ArtefactsTest, EveryPictureAtTwiceTheDevicePixels) {
  for (const auto& m : drawingtest::members()) {
    SCOPED_TRACE(m.name);
    QImage image = drawingtest::blankImage(m.canvas.width(), m.canvas.height(), 2);
    image.fill(kDesktop);
    drawingtest::paintFlipped(image, [&](QPainter& p) {
      m.draw(&p, QRectF(0, 0, m.canvas.width(), m.canvas.height()), 2);
    });
    // Nothing but the master background leaves the desktop as it was.
    if (std::string(m.name) != "masterGradientBg") {
      QImage desktop = image.copy();
      desktop.fill(kDesktop);
      EXPECT_NE(image, desktop);
    }
    save(image, std::string("member-") + m.name + ".png");
  }
}

// Every view covers its place with its picture (the list's column shows the
// background through), drawn alike at both pixel
// densities: the picture at twice the pixels, brought down to one, is the
// picture at one (the views scale their drawing, they do not redraw it
// elsewhere). The usage view shows its used part.
TEST_F(ArtefactsTest, EveryView) {
  struct Case {
    const char* name;
    std::unique_ptr<QWidget> view;
    QSize size;
    bool seeThrough;  // the list's column: the screen's background shows through
  };
  auto detail = std::make_unique<DetailGradientView>();
  detail->fractionUsed = 0.62;
  Case cases[] = {
      {"MasterGradientView", std::make_unique<MasterGradientView>(), {200, 400}, true},
      {"DetailGradientView", std::move(detail), {520, 380}, false},
      {"DetailGradientView-new", std::make_unique<DetailGradientView>(), {520, 380}, false},
      {"MainBgView", std::make_unique<MainBgView>(), {300, 200}, false},
      {"TApproveKextBgView", std::make_unique<TApproveKextBgView>(), {700, 460}, false},
      {"TRestartView", std::make_unique<TRestartView>(), {700, 460}, false},
      {"TRecoveryModeView", std::make_unique<TRecoveryModeView>(), {300, 200}, false},
  };
  std::map<std::string, QImage> pictures;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.view->resize(c.size);
    const QImage once = onDesktop(*c.view, 1);
    const QImage twice = onDesktop(*c.view, 2);
    QImage desktop = once.copy();
    desktop.fill(kDesktop);
    if (c.seeThrough) {
      EXPECT_EQ(once, desktop) << "the view hides what is behind it";
    } else {
      EXPECT_GT(differingShare(once, desktop), 0.5) << "the view leaves its place bare";
    }
    const QImage down = twice.scaled(once.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(once.format());
    EXPECT_LT(meanDifference(down, once), 4.0) << "drawn differently at twice the pixels";
    pictures[c.name] = once;
    save(once, std::string("view-") + c.name + ".png");
    save(twice, std::string("view-") + c.name + "@2x.png");
  }
  EXPECT_GT(differingShare(pictures["DetailGradientView"], pictures["DetailGradientView-new"]),
            0.01)
      << "a used part of 0.62 is not drawn";
}

// The spinner as it turns: twelve fins round its centre with gaps between
// them, the fin lit last at least as dark as one not lit; as a determinate
// indicator, a ring with a pie of 35 % clockwise from the top.
TEST_F(ArtefactsTest, SpinnerInBothModes) {
  SpinningProgressIndicatorLayer spinner;
  spinner.resize(64, 64);
  const QColor color(60, 64, 72);
  spinner.setColor(color);
  spinner.setNumberOfFins(12);
  for (int i = 0; i < 5; ++i) spinner.advancePosition();
  const QImage fins = onDesktop(spinner, 2);
  save(fins, "spinner-fins.png");
  // The point `radius` from the centre at `degrees` clockwise from the top.
  auto pixel = [](const QImage& image, double degrees, double radius) {
    const double a = degrees * M_PI / 180;
    const double x = 32 + radius * std::sin(a), y = 32 - radius * std::cos(a);
    return image.pixelColor(static_cast<int>(x * 2), static_cast<int>(y * 2));
  };
  // The fins reach from 0.63 to 1.63 of their height (0.3 of 64) out.
  const double along = 0.3 * 64 * 1.13;
  for (int fin = 0; fin < 12; ++fin) {
    SCOPED_TRACE(fin);
    EXPECT_LT(pixel(fins, fin * 30, along).lightness(), kDesktop.lightness() - 4) << "no fin";
    EXPECT_COLOR_NEAR(pixel(fins, fin * 30 + 15, along), kDesktop, 1);
  }
  EXPECT_LE(pixel(fins, 5 * 30, along).lightness(), pixel(fins, 8 * 30, along).lightness());

  spinner.setDeterminate(true);
  spinner.setMaxValue(100);
  spinner.setDoubleValue(35);
  const QImage pie = onDesktop(spinner, 2);
  save(pie, "spinner-determinate.png");
  const double ring = (64 - (0.01 * 64 + 1)) / 2.1;
  for (double degrees : {20.0, 60.0, 110.0}) {
    EXPECT_COLOR_NEAR(pixel(pie, degrees, ring / 2), color, 2) << degrees << " degrees, in the pie";
  }
  for (double degrees : {150.0, 240.0, 340.0}) {
    EXPECT_COLOR_NEAR(pixel(pie, degrees, ring / 2), kDesktop, 1) << degrees << " degrees";
    EXPECT_LT(pixel(pie, degrees, ring).lightness(), kDesktop.lightness() - 20)
        << degrees << " degrees, on the ring";
  }
}

}  // namespace
