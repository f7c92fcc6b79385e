/*
 * Tests the named-colour lookup against a small plist table written to a temporary folder, against
 * the main bundle's resources and against the packaged application bundle. Each fixture test
 * installs its table as an override in SetUp and clears it in TearDown, so the override never
 * reaches later tests, and a ConsoleCapture records what the lookup prints. The expectations pin
 * down which values parse, that a bad value or a bad table is reported once and then answered
 * silently, and that an unknown name is never reported.
 */
#include "platform/appkit/NamedColor.hpp"

#include <gtest/gtest.h>

#include "platform/foundation/Bundle.hpp"
#include "quellon/BundleLayout.hpp"
#include "tests/ui_support/UiTest.hpp"

namespace {

using appkit::namedColor;
using appkit::setNamedColorTable;

// Two good entries, one with six digits and one with eight digits, lower-case letters and alpha
// 0x80. Then five values that must be refused: a word, five digits, non-hex digits, no leading
// hash, and an integer instead of a string.
const char* kTable = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>opaque</key><string>#1A2B3C</string>
  <key>translucent</key><string>#1a2b3c80</string>
  <key>word</key><string>red</string>
  <key>short</key><string>#12345</string>
  <key>notHex</key><string>#GG0000</string>
  <key>noHash</key><string>1A2B3C</string>
  <key>number</key><integer>255</integer>
</dict>
</plist>
)";

class NamedColorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::writeFile(dir / "Colors.plist", kTable);
    setNamedColorTable(dir / "Colors.plist");
  }
  void TearDown() override { setNamedColorTable(std::nullopt); }

  uitest::TempDir dir;
  uitest::ConsoleCapture console;
};

TEST_F(NamedColorTest, ReadsOpaqueAndTranslucentColours) {
  EXPECT_EQ(namedColor("opaque"), QColor(0x1A, 0x2B, 0x3C, 0xFF));
  EXPECT_EQ(namedColor("translucent"), QColor(0x1A, 0x2B, 0x3C, 0x80));
  EXPECT_TRUE(console.lines().empty());
}

TEST_F(NamedColorTest, MissingNameGivesNoneWithoutConsoleLine) {
  EXPECT_EQ(namedColor("absent"), std::nullopt);
  EXPECT_EQ(namedColor(""), std::nullopt);
  EXPECT_TRUE(console.lines().empty());
}

TEST_F(NamedColorTest, BadValueGivesNoneAndOneConsoleLinePerName) {
  for (const char* name : {"word", "short", "notHex", "noHash", "number"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(namedColor(name), std::nullopt);
    // The second call checks that the warning is printed only once per name, which the count of 5
    // after the loop confirms.
    EXPECT_EQ(namedColor(name), std::nullopt);
    EXPECT_TRUE(console.contains(std::string("\"") + name + "\""));
  }
  EXPECT_EQ(console.lines().size(), 5u);
}

TEST_F(NamedColorTest, TableThatIsNoDictionaryOrNoPlistHoldsNothing) {
  struct Case {
    const char* text;
    const char* said;
  } cases[] = {
      {"<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>#FFFFFF</string></array>"
       "</plist>",
       "holds no dictionary"},
      {"opaque = #1A2B3C", "Named colours:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh capture per case, so exactly one line is expected even though the table is read
    // twice: a broken table is reported once.
    uitest::ConsoleCapture capture;
    uitest::writeFile(dir / "Other.plist", c.text);
    setNamedColorTable(dir / "Other.plist");
    EXPECT_EQ(namedColor("opaque"), std::nullopt);
    EXPECT_EQ(namedColor("opaque"), std::nullopt);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].find(c.said), std::string::npos) << capture.lines()[0];
  }
}

TEST_F(NamedColorTest, MissingTableGivesNone) {
  setNamedColorTable(dir / "nothing-here.plist");
  EXPECT_EQ(namedColor("opaque"), std::nullopt);
  EXPECT_TRUE(console.contains("no colour table"));
}

TEST_F(NamedColorTest, WithoutOverrideReadsTheMainBundlesResources) {
  namespace fs = std::filesystem;
  fs::path app = dir / "Test.app";
  fs::create_directories(app / "Contents" / "MacOS");
  uitest::writeFile(app / "Contents" / "Resources" / "Colors.plist", kTable);
  auto bundle = platform::foundation::Bundle::open(app);
  ASSERT_TRUE(bundle.ok()) << bundle.error().message;
  platform::foundation::Bundle::setMainBundle(bundle.value());
  // Clearing the override makes the lookup fall back to Resources/Colors.plist of the bundle set
  // just above; six digits give full opacity.
  setNamedColorTable(std::nullopt);
  EXPECT_EQ(namedColor("opaque"), QColor(0x1A, 0x2B, 0x3C));
  platform::foundation::Bundle::setMainBundle(nullptr);
}

// Only #RRGGBB and #RRGGBBAA are accepted. The three-digit short form, seven or nine digits, a
// sign and a leading space all give none, and "#ffffff00" keeps its zero alpha.
TEST(ColorText, ParsesOnlyTheTwoHexForms) {
  struct Case {
    const char* text;
    std::optional<QColor> colour;
  } cases[] = {
      {"#000000", QColor(0, 0, 0)},
      {"#FFFFFF", QColor(255, 255, 255)},
      {"#ffffff00", QColor(255, 255, 255, 0)},
      {"#0000ff", QColor(0, 0, 255)},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"#FFF", std::nullopt},
      {"#FFFFFFF", std::nullopt},
      {"#FFFFFFFFF", std::nullopt},
      {"#-1FFFFF", std::nullopt},
      {" #FFFFFF", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(appkit::parseColorText(c.text), c.colour);
  }
}

// The packaged bundle must carry every colour the screens and the drawing
// code ask for by name.
TEST(PackagedColors, HoldsEveryRequiredName) {
  setNamedColorTable(std::filesystem::path(QUELLON_APP_BUNDLE_DIR) / "Contents" / "Resources" /
                     "Colors.plist");
  uitest::ConsoleCapture console;
  for (const char* name :
       {"bgColor", "buttonColorDisabled", "colorGreen", "colorGrey", "colorRed", "detailBgColor",
        "labelBgColor", "mountedGradientEnd", "mountedGradientStart", "progressBarBgColor",
        "selectedGradientEnd", "selectedGradientStart", "tutorialBGColor", "unmountedGradientEnd",
        "unmountedGradientStart", "whileTextColor"}) {
    EXPECT_TRUE(namedColor(name).has_value()) << name;
  }
  // No console line means no packaged entry is malformed.
  EXPECT_TRUE(console.lines().empty());
  setNamedColorTable(std::nullopt);
}

}  // namespace
