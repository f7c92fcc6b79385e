// A test bundle with a strings table and a colour table for the controls.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QWidget>

#include "platform/appkit/NamedColor.hpp"
#include "platform/foundation/Bundle.hpp"
#include "tests/ui_support/UiTest.hpp"

namespace uitest {

// These match the hex values in the coloured Colors.plist: #C86432, #FFFF00 and #0AC81E.
inline const QColor kDisabledColor(200, 100, 50);
inline const QColor kWhileTextColor(255, 255, 0);
inline const QColor kLabelBgColor(10, 200, 30);

class ControlsTest : public ::testing::Test {
 protected:
  // Every test starts with the coloured bundle. A test that needs the plain one calls
  // makeBundle(false) again.
  void SetUp() override { makeBundle(true); }
  // The main bundle and colour table are cleared here so the next test does not inherit them.
  void TearDown() override {
    platform::foundation::Bundle::setMainBundle(nullptr);
    appkit::setNamedColorTable(std::nullopt);
  }

  void makeBundle(bool withColours) {
    // The two names differ, so calling makeBundle(false) after the SetUp call writes a separate
    // bundle instead of overwriting the coloured one.
    auto app = dir / (withColours ? "Coloured.app" : "Plain.app");
    std::filesystem::create_directories(app / "Contents" / "MacOS");
    std::string colours = withColours ? "<key>buttonColorDisabled</key><string>#C86432</string>"
                                        "<key>whileTextColor</key><string>#FFFF00</string>"
                                        "<key>labelBgColor</key><string>#0AC81E</string>"
                                      : "";
    writeFile(app / "Contents" / "Resources" / "Colors.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + colours + "</dict></plist>");
    writeFile(app / "Contents" / "Resources" / "en.lproj" / "Localizable.strings",
              "\"Form.Title\" = \"Localised Title\";\n"
              "\"Form.Label\" = \"Localised Label\";\n"
              "\"Form.Field\" = \"Localised Field\";\n"
              "\"Form.Button\" = \"Go\";\n"
              "\"Form.Tab\" = \"Localised Tab\";\n"
              "\"Form.Column.Name\" = \"Name\";\n"
              "\"Form.Column.Value\" = \"Value\";\n"
              "\"Form.Action\" = \"Localised Action\";\n"
              "\"Form.Menu\" = \"Localised Menu\";\n");
    auto bundle = platform::foundation::Bundle::open(app);
    ASSERT_TRUE(bundle.ok());
    platform::foundation::Bundle::setMainBundle(bundle.value());
    // The colour table is cleared after the new bundle is set, so no table from a bundle set
    // earlier stays in effect.
    appkit::setNamedColorTable(std::nullopt);
  }

  // The widget drawn into an image of its own size.
  static QImage grab(QWidget& widget) {
    // ensurePolished applies the style before grabbing. ARGB32 gives every image the same pixel
    // format for pixelColor.
    widget.ensurePolished();
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  }

  TempDir dir;
};

// Channels within `tolerance` of each other (rounding of blends).
inline ::testing::AssertionResult near(const QColor& actual, const QColor& expected,
                                       int tolerance = 2) {
  // Each channel, alpha included, is checked on its own. For example, 120 against 122 passes at
  // tolerance 2, while a difference of 3 fails.
  if (std::abs(actual.red() - expected.red()) <= tolerance &&
      std::abs(actual.green() - expected.green()) <= tolerance &&
      std::abs(actual.blue() - expected.blue()) <= tolerance &&
      std::abs(actual.alpha() - expected.alpha()) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << actual.name(QColor::HexArgb).toStdString() << " is not near "
         << expected.name(QColor::HexArgb).toStdString();
}

}  // namespace uitest
