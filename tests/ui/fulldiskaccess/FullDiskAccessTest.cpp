// The disk-access prompt: its grant button with and without a configured
// help page, whether it watches a window, the tutorial picture by language,
// and pictures of the prompt and of the instructions panel.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <map>
#include <string>
#include <vector>

#include "app/ui/fulldiskaccess/HelperFullDiskAccessViewController.hpp"
#include "app/ui/fulldiskaccess/VLAuxiliaryInstructionsPanel.hpp"
#include "platform/appkit/testing/ScriptedWindowList.hpp"
#include "tests/application/AppTestEnvironment.hpp"
#include "tests/support/EnvironmentGuard.hpp"

namespace {

using appkit::testing::ScriptedWindowList;

// Each test holds an installed scripted window list; the panel test fills it through
// list->setWindows.
class FullDiskAccessPrompt : public apptest::AppTest {
 protected:
  ScriptedWindowList::Installed list;
};

// info is the bundle's information for the case, and opened lists only the URLs this case's click
// should add. saysNotConfigured means an alert is expected, and watches is whether the window
// watcher runs after the click.
struct GrantCase {
  const char* name;
  std::map<std::string, std::string> info;
  std::vector<std::string> opened;  // what the desktop was asked to open
  bool saysNotConfigured;
  bool watches;
};

TEST_F(FullDiskAccessPrompt, GrantOpensTheBundledPageOrAnHttpsPageOnly) {
  const std::string bundled = apptest::bundledPageUrl("help/disk-access.html");
  const std::vector<GrantCase> cases = {
      {"page and window configured",
       {{"FULL_DISK_ACCESS_HELP_URL", "https://help.example.org/disk-access#apparmor"},
        {"FULL_DISK_ACCESS_WINDOW_NAME", "Disk Access Help"}},
       {"https://help.example.org/disk-access#apparmor"},
       false,
       true},
      {"page only: nothing to watch",
       {{"FULL_DISK_ACCESS_HELP_URL", "https://help.example.org/disk-access"},
        {"FULL_DISK_ACCESS_WINDOW_NAME", ""}},
       {"https://help.example.org/disk-access"},
       false,
       false},
      {"as built: the bundled page, watched by its title", {}, {bundled}, false, true},
      {"empty: the bundled page", {{"FULL_DISK_ACCESS_HELP_URL", ""}}, {bundled}, false, true},
      {"another bundled page",
       {{"FULL_DISK_ACCESS_HELP_URL", "help/mount-failed.html"}},
       {apptest::bundledPageUrl("help/mount-failed.html")},
       false,
       true},
      {"a page the bundle lacks is not opened",
       {{"FULL_DISK_ACCESS_HELP_URL", "help/missing.html"}, {"FULL_DISK_ACCESS_WINDOW_NAME", ""}},
       {},
       true,
       false},
      {"plain http is not opened",
       {{"FULL_DISK_ACCESS_HELP_URL", "http://help.example.org/disk-access"},
        {"FULL_DISK_ACCESS_WINDOW_NAME", ""}},
       {},
       true,
       false},
      {"another scheme is not opened",
       {{"FULL_DISK_ACCESS_HELP_URL", "file:///etc/passwd"}, {"FULL_DISK_ACCESS_WINDOW_NAME", ""}},
       {},
       true,
       false},
      {"no host is not opened",
       {{"FULL_DISK_ACCESS_HELP_URL", "https:///path"}, {"FULL_DISK_ACCESS_WINDOW_NAME", ""}},
       {},
       true,
       false},
  };
  // The URL recorder accumulates across cases, so each case compares only what was added after the
  // previous case's count.
  std::size_t openedBefore = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The alert is expected before the prompt is built and clicked, so the alert raised by the
    // click is matched to this expectation.
    useBundle(c.info);
    if (c.saysNotConfigured) alerts->expect("No help page is set up");
    HelperFullDiskAccessViewController prompt;
    prompt.presentAsModalWindow();
    ASSERT_TRUE(prompt.isVisible());
    EXPECT_EQ(prompt.windowModality(), Qt::ApplicationModal);

    auto* grant = prompt.findChild<QPushButton*>("grantAccessBtn");
    ASSERT_NE(grant, nullptr);
    EXPECT_EQ(grant->text().toStdString(), "Show Me How");
    grant->click();

    EXPECT_FALSE(prompt.isVisible());
    const auto opened = urls.urls();
    EXPECT_EQ(
        std::vector<std::string>(opened.begin() + static_cast<long>(openedBefore), opened.end()),
        c.opened);
    openedBefore = opened.size();
    EXPECT_TRUE(alerts->pending().empty());
    // In these cases watching is off exactly when the window name is set empty, and on otherwise,
    // including the unconfigured build.
    EXPECT_EQ(prompt.watcher().isRunning(), c.watches);
  }
  // The alert says what is missing, in the application's words.
  ASSERT_FALSE(alerts->shown().empty());
  EXPECT_NE(alerts->shown().front().informativeText.find("help page"), std::string::npos);
}

TEST_F(FullDiskAccessPrompt, TutorialPictureFollowsTheFirstPreferredLanguage) {
  // Simplified Chinese tags, in any letter case and with or without a region of CN or SG, pick the
  // Chinese picture. Traditional Chinese, other languages, an empty list, or Chinese appearing
  // only after the first language pick the English picture.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"zh-Hans"}, "full_disk_access_zh"},    {{"ZH-HANS", "en"}, "full_disk_access_zh"},
      {{"zh-Hans-CN"}, "full_disk_access_zh"}, {{"zh-CN"}, "full_disk_access_zh"},
      {{"zh-SG"}, "full_disk_access_zh"},      {{"zh-Hant"}, "full_disk_access_en"},
      {{"zh-TW"}, "full_disk_access_en"},      {{"en-US", "zh-Hans"}, "full_disk_access_en"},
      {{"de-AT"}, "full_disk_access_en"},      {{}, "full_disk_access_en"},
  };
  for (const auto& [languages, image] : cases) {
    SCOPED_TRACE(languages.empty() ? std::string("none") : languages.front());
    EXPECT_EQ(HelperFullDiskAccessViewController::tutorialImageName(languages), image);
  }
  // The prompt reads the user's languages when it appears, and both pictures ship.
  quellon::testsupport::EnvironmentGuard env;
  env.set("LANGUAGE", "zh_CN");
  env.set("LC_ALL", "zh_CN.UTF-8");
  HelperFullDiskAccessViewController prompt;
  prompt.show();
  // The underscore form zh_CN from the environment is also recognised as Simplified Chinese.
  EXPECT_STREQ(prompt.shownTutorialImage(), "full_disk_access_zh");
  auto* picture = prompt.findChild<QLabel*>("tutorialImageView");
  ASSERT_NE(picture, nullptr);
  EXPECT_FALSE(picture->pixmap().isNull());
  prompt.close();
  env.set("LANGUAGE", "en_US");
  env.set("LC_ALL", "en_US.UTF-8");
  // Showing again after a language change picks the other picture, so the languages are read on
  // each show, not only at construction.
  prompt.show();
  EXPECT_STREQ(prompt.shownTutorialImage(), "full_disk_access_en");
  EXPECT_FALSE(picture->pixmap().isNull());
}

// The widget is rendered at twice its size onto an opaque backdrop, so its transparent parts come
// out in that colour in the saved PNG.
QImage picture(QWidget& widget, QColor background) {
  const qreal ratio = 2;
  QImage image(widget.size() * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(background);
  widget.render(&image);
  return image;
}

TEST_F(FullDiskAccessPrompt, PicturesOfThePromptAndThePanel) {
  useBundle({{"FULL_DISK_ACCESS_WINDOW_NAME", "Disk Access Help"}});
  // The artefact directory, named at build time, is created first, because saving into a missing
  // directory would fail.
  QDir().mkpath(QUELLON_UI_ARTEFACTS);
  HelperFullDiskAccessViewController prompt;
  prompt.presentAsModalWindow();
  const QString artefacts = QString(QUELLON_UI_ARTEFACTS) + "/";
  QImage image = picture(prompt, QColor(236, 236, 236));
  ASSERT_TRUE(image.save(artefacts + "full_disk_access_prompt.png", "PNG"));
  // The texts fit: the message is not cut at the bottom.
  auto* message = prompt.findChild<QLabel*>("messageLabel");
  ASSERT_NE(message, nullptr);
  // A height at least heightForWidth at the label's own width means the wrapped message is not
  // clipped.
  EXPECT_GE(message->height(), message->heightForWidth(message->width()));

  // The panel under a found window, drawn over a window-like backdrop.
  list->setWindows({[] {
    appkit::WindowListEntry entry;
    entry.windowName = "Disk Access Help";
    entry.bounds = QRect(200, 100, 800, 500);
    entry.ownerPid = 1;
    return entry;
  }()});
  // The prompt is made the watcher's delegate before the check, so it is the one told about the
  // found window.
  prompt.watcher().setDelegate(&prompt);
  prompt.watcher().checkWindow();
  auto* panel = prompt.vlInstructions();
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(panel->imageView, nullptr);
  EXPECT_FALSE(panel->imageView->pixmap().isNull());
  // The panel must appear without taking focus and let input pass through to the window beneath
  // it.
  EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowTransparentForInput));
  ASSERT_TRUE(
      picture(*panel, QColor(120, 130, 145)).save(artefacts + "instructions_panel.png", "PNG"));
}

}  // namespace
