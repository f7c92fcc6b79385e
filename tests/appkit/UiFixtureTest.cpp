/*
 * Tests the UI fixture from both sides. Code under test running inside it sees the fixture's
 * bundle, colours, alerts, URLs, events and defaults. A fixture whose scripted alert is never
 * shown reports a non-fatal failure when it tears down.
 */
#include "tests/ui_support/UiFixture.hpp"

#include <gtest/gtest-spi.h>

#include "platform/appkit/Alert.hpp"
#include "platform/appkit/NamedColor.hpp"
#include "platform/appkit/Workspace.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/telemetry/Telemetry.hpp"

using uitest::TrackedEvent;
using uitest::UiFixture;

// The fixture's pieces seen from code under test: the packaged texts and
// colours, scripted alerts, recorded URLs, tracked events, defaults kept in
// the test's folder.
TEST_F(UiFixture, CodeUnderTestSeesTheScriptedWorld) {
  auto bundle = platform::foundation::Bundle::mainBundle();
  EXPECT_EQ(bundle->bundlePath(), bundlePath());
  EXPECT_EQ(bundle->localizedString("DiskOperation.Failed.OK"), "OK");
  EXPECT_TRUE(appkit::namedColor("labelBgColor").has_value());

  alerts->expect("Erase?", appkit::kAlertSecondButtonReturn);
  // The scripted answer is the second button, whose return value is 1001.
  EXPECT_EQ(
      (appkit::Alert{appkit::AlertStyle::Warning, "Erase?", "", {"Erase", "Cancel"}}.runModal()),
      1001);

  EXPECT_TRUE(appkit::openURL("https://example.org/help"));
  EXPECT_EQ(urls.urls(), std::vector<std::string>{"https://example.org/help"});

  platform::telemetry::Analytics::trackEvent("Disk_Action", {{"action", "Mount"}});
  EXPECT_EQ(events->events(), (std::vector<TrackedEvent>{{"Disk_Action", {{"action", "Mount"}}}}));

  auto defaults = platform::foundation::UserDefaults::standardUserDefaults();
  defaults->setBool("LaunchAtSystemLogin", false);
  EXPECT_TRUE(defaults->synchronize().ok());
  bool insideTest = false;
  // Walks the test's folder looking for defaults.plist, which shows that synchronize wrote inside
  // it.
  for (auto it = std::filesystem::recursive_directory_iterator(dir.path());
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    insideTest = insideTest || it->path().filename() == "defaults.plist";
  }
  EXPECT_TRUE(insideTest);
  EXPECT_EQ(autostartFolder(), dir / "config" / "autostart");
}

// An expected alert that never came fails the test at its end.
class UiFixtureMissedAlert : public UiFixture {
 public:
  // Runs the fixture's steps by hand, so that the failure raised in TearDown falls inside
  // EXPECT_NONFATAL_FAILURE.
  void runWhole() {
    SetUp();
    TestBody();
    TearDown();
  }

 protected:
  void TestBody() override { alerts->expect("Never shown"); }
};

TEST(UiFixtureChecks, AnExpectedAlertThatNeverCameFails) {
  // The failure must be non-fatal, and its message must name the missed alert's text.
  EXPECT_NONFATAL_FAILURE(
      {
        UiFixtureMissedAlert fixture;
        fixture.runWhole();
      },
      "an expected alert never came: \"Never shown\"");
}
