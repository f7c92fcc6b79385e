/*
 * Tests image lookup by name in the main bundle's resources, both for the packaged application and
 * for a small bundle built in a temporary folder. The fixture's use() opens a bundle and makes it
 * the main bundle, and TearDown clears it again so no later test sees it.
 */
#include "platform/appkit/NamedImage.hpp"

#include <gtest/gtest.h>

#include <QImage>

#include "platform/foundation/Bundle.hpp"
#include "quellon/BundleLayout.hpp"
#include "tests/ui_support/UiTest.hpp"

namespace fs = std::filesystem;
using platform::foundation::Bundle;

namespace {

class NamedImageTest : public ::testing::Test {
 protected:
  void use(const fs::path& app) {
    auto bundle = Bundle::open(app);
    ASSERT_TRUE(bundle.ok()) << bundle.error().message;
    Bundle::setMainBundle(bundle.value());
  }
  void TearDown() override { Bundle::setMainBundle(nullptr); }
  uitest::TempDir dir;
};

}  // namespace

// Every image the screens ask for by name is in the packaged bundle and decodes.
TEST_F(NamedImageTest, PackagedBundleHoldsTheImagesTheScreensName) {
  use(QUELLON_APP_BUNDLE_DIR);
  uitest::ConsoleCapture console;
  for (const char* name :
       {"status_icon", "dotGreen", "dotGrey", "succeed", "failed", "full_disk_access_en",
        "full_disk_access_zh", "instructions_pro", "m1_qrcode"}) {
    // Pixels are scaled to the asked size, so each packaged image must come back at exactly 32 by
    // 32.
    auto pixels = appkit::namedImagePixels(name, QSize(32, 32));
    ASSERT_TRUE(pixels) << name;
    EXPECT_EQ(pixels->size(), QSize(32, 32)) << name;
    EXPECT_TRUE(appkit::namedImage(name).has_value()) << name;
  }
  EXPECT_TRUE(console.lines().empty());
}

TEST_F(NamedImageTest, FindsDrawsAndRefuses) {
  fs::path app = dir / "T.app";
  fs::path images = app / "Contents" / "Resources" / "images";
  QImage red(4, 4, QImage::Format_ARGB32);
  red.fill(Qt::red);
  fs::create_directories(images);
  ASSERT_TRUE(red.save(QString::fromStdString((images / "red.png").string())));
  uitest::writeFile(images / "broken.png", "not a picture");
  // A file outside the images folder, reachable only by climbing out with .., so the refusals
  // below are about the path and not about a missing file.
  uitest::writeFile(app / "Contents" / "Resources" / "secret.png", "x");
  use(app);

  auto pixels = appkit::namedImagePixels("red");
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->pixelColor(1, 1), QColor(Qt::red));

  uitest::ConsoleCapture console;
  EXPECT_EQ(appkit::namedImage("broken"), std::nullopt);
  EXPECT_TRUE(console.contains("does not decode"));
  EXPECT_EQ(appkit::namedImage("missing"), std::nullopt);
  EXPECT_EQ(appkit::namedImagePath("../secret"), std::nullopt);
  // Both names lead to Resources/secret.png but leave the images folder, so no path is given.
  EXPECT_EQ(appkit::namedImagePath("../../Resources/secret"), std::nullopt);
}
