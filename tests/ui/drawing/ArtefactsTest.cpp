// Every picture, view and spinner state drawn with the colours the bundle
// ships, on a light desktop grey, saved as PNGs beside the test for a person
// to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <QWidget>
#include <filesystem>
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

TEST_F(ArtefactsTest, EveryView) {
  struct Case {
    const char* name;
    std::unique_ptr<QWidget> view;
    QSize size;
  };
  auto detail = std::make_unique<DetailGradientView>();
  detail->fractionUsed = 0.62;
  Case cases[] = {
      {"MasterGradientView", std::make_unique<MasterGradientView>(), {200, 400}},
      {"DetailGradientView", std::move(detail), {520, 380}},
      {"DetailGradientView-new", std::make_unique<DetailGradientView>(), {520, 380}},
      {"MainBgView", std::make_unique<MainBgView>(), {300, 200}},
      {"TApproveKextBgView", std::make_unique<TApproveKextBgView>(), {700, 460}},
      {"TRestartView", std::make_unique<TRestartView>(), {700, 460}},
      {"TRecoveryModeView", std::make_unique<TRecoveryModeView>(), {300, 200}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.view->resize(c.size);
    save(onDesktop(*c.view, 1), std::string("view-") + c.name + ".png");
    save(onDesktop(*c.view, 2), std::string("view-") + c.name + "@2x.png");
  }
}

TEST_F(ArtefactsTest, SpinnerInBothModes) {
  SpinningProgressIndicatorLayer spinner;
  spinner.resize(64, 64);
  spinner.setColor(QColor(60, 64, 72));
  spinner.setNumberOfFins(12);
  for (int i = 0; i < 5; ++i) spinner.advancePosition();
  save(onDesktop(spinner, 2), "spinner-fins.png");
  spinner.setDeterminate(true);
  spinner.setMaxValue(100);
  spinner.setDoubleValue(35);
  save(onDesktop(spinner, 2), "spinner-determinate.png");
}

}  // namespace
