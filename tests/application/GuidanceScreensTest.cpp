// The driver guidance screens in the application's popover: their texts,
// the help page button with its two presses (the bundled page by default),
// the recovery-mode screen's code, and the moves between them.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/helperclient/ScriptedHelperTool.hpp"
#include "app/ui/app/AppDelegate.hpp"
#include "app/ui/guidance/GuidanceScreens.hpp"
#include "app/ui/guidance/GuidanceStyle.hpp"
#include "app/ui/main/QWViewController.hpp"
#include "app/ui/utils/QWUtils.hpp"
#include "platform/appkit/testing/UrlRecorder.hpp"
#include "platform/foundation/Bundle.hpp"
#include "tests/application/AppTestEnvironment.hpp"
#include "tests/support/LoopImage.hpp"

namespace {

using app::helperclient::ScriptedHelperTool;
using apptest::AppTest;

constexpr const char* kHelpPage = "https://help.example.org/ntfs/module";

namespace fs = std::filesystem;

std::string loc(const char* key) {
  return platform::foundation::Bundle::mainBundle()->localizedString(key);
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class GuidanceTest : public AppTest {
 protected:
  void start(const std::map<std::string, std::string>& info) {
    useBundle(info);
    delegate = std::make_unique<AppDelegate>(apptest::quietDelegateOptions(helper->factory()));
    delegate->applicationDidFinishLaunching();
  }

  // (Public: the table's actions call them.)
 public:
  template <class T>
  T* present() {
    delegate->presentInNewPopover([] { return T::fromMainStoryboard(); });
    return qobject_cast<T*>(delegate->popover().contentWidget());
  }
  template <class T>
  T* shown() const {
    return delegate->popover().isShown() ? qobject_cast<T*>(delegate->popover().contentWidget())
                                         : nullptr;
  }

 protected:
  std::shared_ptr<ScriptedHelperTool> helper = ScriptedHelperTool::create();
  std::unique_ptr<AppDelegate> delegate;
};

TEST_F(GuidanceTest, TheHelpPageOpensFirstAndTheNextPressMovesOn) {
  start({{"SECURITY_HELP_URL", kHelpPage}});
  auto* approve = present<TApproveKextViewController>();
  ASSERT_TRUE(approve);
  const QString firstTitle = approve->openSecurityPreferenceButton()->text();
  EXPECT_EQ(firstTitle.toStdString(),
            loc("TApproveKextViewController.openSecurityPreferenceButton.default"));

  approve->openSecPrefAction();
  EXPECT_EQ(urls.urls(), std::vector<std::string>{kHelpPage});
  EXPECT_TRUE(approve->openned());  // at once
  EXPECT_EQ(approve->openSecurityPreferenceButton()->text(), firstTitle);
  EXPECT_TRUE(shown<TApproveKextViewController>());
  // Within the half second the second press already moves on.
  approve->openSecPrefAction();
  auto* restart = shown<TRestartViewController>();
  ASSERT_TRUE(restart);
  EXPECT_EQ(urls.urls().size(), 1u);

  // Back: a new approve screen that opens the page again first.
  restart->previousAction();
  approve = shown<TApproveKextViewController>();
  ASSERT_TRUE(approve);
  EXPECT_FALSE(approve->openned());
  approve->openSecPrefAction();
  EXPECT_EQ(urls.urls().size(), 2u);
  ASSERT_TRUE(uitest::runUntil([&] {
    return approve->openSecurityPreferenceButton()->text().toStdString() ==
           loc("TApproveKextViewController.openSecurityPreferenceButton.next");
  }));
  EXPECT_TRUE(shown<TApproveKextViewController>());
  approve->openSecPrefAction();
  EXPECT_TRUE(shown<TRestartViewController>());
}

// As built, and with the setting left empty, the button opens the page the
// bundle carries, and the screen moves on.
TEST_F(GuidanceTest, TheBundledPageOpensByDefaultAndTheScreenMovesOn) {
  for (const auto& info : {std::map<std::string, std::string>{},
                           std::map<std::string, std::string>{{"SECURITY_HELP_URL", ""}}}) {
    SCOPED_TRACE(info.empty() ? "as built" : "empty");
    delegate.reset();
    start(info);
    appkit::testing::UrlRecorder desktop;
    auto* approve = present<TApproveKextViewController>();
    ASSERT_TRUE(approve);
    approve->openSecPrefAction();
    EXPECT_EQ(desktop.urls(),
              std::vector<std::string>{apptest::bundledPageUrl("help/fuse-module.html")});
    EXPECT_TRUE(approve->openned());
    EXPECT_TRUE(approve->openFailedLabel()->text().isEmpty());
    approve->openSecPrefAction();
    EXPECT_TRUE(shown<TRestartViewController>());
  }
}

// A page that was not opened is said so, and the screen stays on step 1.
TEST_F(GuidanceTest, APageNotOpenedDoesNotAdvance) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> info;
    bool desktopAccepts;
  };
  const Case cases[] = {
      {"a page the bundle lacks", {{"SECURITY_HELP_URL", "help/missing.html"}}, true},
      {"a file outside the bundle's resources", {{"SECURITY_HELP_URL", "../Info.plist"}}, true},
      {"a file: URL", {{"SECURITY_HELP_URL", "file:///etc/passwd"}}, true},
      {"not https", {{"SECURITY_HELP_URL", "http://help.example.org/x"}}, true},
      {"the desktop refuses it", {{"SECURITY_HELP_URL", kHelpPage}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate.reset();
    start(c.info);
    appkit::testing::UrlRecorder desktop(c.desktopAccepts);
    auto* approve = present<TApproveKextViewController>();
    ASSERT_TRUE(approve);
    for (int press = 0; press < 2; ++press) {
      approve->openSecPrefAction();
      EXPECT_FALSE(approve->openned());
      ASSERT_EQ(shown<TApproveKextViewController>(), approve);
    }
    EXPECT_EQ(approve->openFailedLabel()->text().toStdString(),
              loc("TApproveKextViewController.openSecurityPreference.Failed"));
  }
}

TEST_F(GuidanceTest, TheScreensMoveByTheirButtons) {
  start({});
  using Factory = std::function<QWidget*(GuidanceTest&)>;
  struct Case {
    const char* name;
    Factory act;        // presents a screen, acts, gives the screen acted on
    const char* lands;  // class of the popover's content afterwards
    bool open;
  };
  const Case cases[] = {
      {"restart: previous",
       [](GuidanceTest& t) {
         auto* s = t.present<TRestartViewController>();
         s->previousAction();
         return static_cast<QWidget*>(s);
       },
       "TApproveKextViewController", true},
      {"recovery: next",
       [](GuidanceTest& t) {
         auto* s = t.present<TRecoveryModeViewController>();
         s->nextStepAction();
         return static_cast<QWidget*>(s);
       },
       "TApproveKextViewController", true},
      {"approve: configure",
       [](GuidanceTest& t) {
         auto* s = t.present<TApproveKextViewController>();
         s->openAppleSiliconConfigAction();
         return static_cast<QWidget*>(s);
       },
       "TRecoveryModeViewController", true},
      {"approve: close",
       [](GuidanceTest& t) {
         auto* s = t.present<TApproveKextViewController>();
         s->closeAction();
         return static_cast<QWidget*>(s);
       },
       "TApproveKextViewController", false},
      {"restart: close",
       [](GuidanceTest& t) {
         auto* s = t.present<TRestartViewController>();
         s->closeAction();
         return static_cast<QWidget*>(s);
       },
       "TRestartViewController", false},
      {"recovery: close",
       [](GuidanceTest& t) {
         auto* s = t.present<TRecoveryModeViewController>();
         s->closeAction();
         return static_cast<QWidget*>(s);
       },
       "TRecoveryModeViewController", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.act(*this);
    auto* content = delegate->popover().contentWidget();
    ASSERT_TRUE(content);
    EXPECT_STREQ(content->metaObject()->className(), c.lands);
    EXPECT_EQ(delegate->popover().isShown(), c.open);
  }
}

// The recovery-mode screen shows the steps of its bundled page as a QR code
// that a phone can read: the picture is there and decodes to those steps.
TEST_F(GuidanceTest, TheRecoveryScreenShowsItsStepsAsACode) {
  start({});
  TRecoveryModeViewController recovery;
  const QPixmap picture = recovery.qrCodeImageView()->pixmap();
  ASSERT_FALSE(picture.isNull());
  const QImage image = picture.toImage().convertToFormat(QImage::Format_Grayscale8);
  int dark = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
  }
  const int all = image.width() * image.height();
  EXPECT_GT(dark, all / 4);
  EXPECT_LT(dark, all * 3 / 4);

  // What the code should say: the page's title without the suffix, then its
  // numbered steps.
  const std::string page = readText(platform::foundation::Bundle::mainBundle()->resourcePath() /
                                    "help/signing-keys.html");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(page, match, std::regex("<title>([^<]*) \u2014 [^<]*</title>")));
  std::string expected = match[1];
  ASSERT_TRUE(std::regex_search(page, match, std::regex("<ol id=\"steps\">([\\s\\S]*?)</ol>")));
  const std::string list = match[1];
  const std::regex item("<li>([^<]*)</li>");
  int number = 0;
  for (auto it = std::sregex_iterator(list.begin(), list.end(), item); it != std::sregex_iterator();
       ++it) {
    expected += "\n" + std::to_string(++number) + ". " + (*it)[1].str();
  }
  ASSERT_EQ(number, 4);

  const fs::path png = dir / "m1_qrcode.png";
  ASSERT_TRUE(image.save(QString::fromStdString(png.string())));
  auto decoded = quellon::testsupport::runProgram("zbarimg", {"--raw", "-q", png.string()});
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  std::string text = *decoded;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  EXPECT_EQ(text, expected);
}

// The texts laid over the two drawings picture what the user meets on
// Linux (the key-enrolment screen at the next boot, the desktop's restart
// confirmation), never another platform's "Allow" notice or "Not Now"
// button, and each holds its whole text in its place on the drawing, in the
// shipped texts and in the built-in ones.
TEST_F(GuidanceTest, ThePictureTextsAreLinuxsAndFitTheirDrawings) {
  for (const bool shipped : {true, false}) {
    SCOPED_TRACE(shipped ? "shipped texts" : "built-in texts");
    start({});
    if (!shipped) {
      std::filesystem::remove(bundlePath() / "Contents/Resources/en.lproj/Localizable.strings");
      useBundle({});
    }
    TApproveKextViewController approve(false);
    TRestartViewController restart;
    struct Label {
      QWidget* screen;
      const char* name;
    };
    const Label labels[] = {
        {&approve, "systemApproveHintLabel"},         {&approve, "systemAllowLabel"},
        {&restart, "systemRestartDiaglogTitleLabel"}, {&restart, "systemRestartDiaglogRestart"},
        {&restart, "systemRestartDiaglogNotNow"},     {&restart, "instructionsLabel"},
    };
    for (const auto& l : labels) {
      SCOPED_TRACE(l.name);
      auto* label = l.screen->findChild<QLabel*>(l.name);
      ASSERT_TRUE(label);
      label->ensurePolished();  // its style sheet's font
      const QString text = label->text();
      EXPECT_FALSE(text.isEmpty());
      EXPECT_NE(text, "Allow");
      EXPECT_FALSE(text.contains("Not Now"));
      const QRect box = label->contentsRect();
      if (label->wordWrap()) {
        EXPECT_LE(label->heightForWidth(box.width()), box.height()) << text.toStdString();
      } else {
        EXPECT_LE(label->fontMetrics().horizontalAdvance(text), box.width()) << text.toStdString();
      }
    }
    // Step 2 is reached after the signing key was enrolled (from step 1) and
    // directly for modules of another kernel: its text names both.
    const QString cause = restart.findChild<QLabel*>("instructionsLabel")->text().toLower();
    EXPECT_TRUE(cause.contains("signing key")) << cause.toStdString();
    EXPECT_TRUE(cause.contains("kernel update")) << cause.toStdString();
    EXPECT_TRUE(approve.findChild<QLabel*>("systemApproveHintLabel")->text().contains("MOK"));
    delegate.reset();
  }
}

TEST_F(GuidanceTest, TextsAndTheConfigureButton) {
  start({});
  const std::string title = "To Launch " + QWUtils::appName();
  for (bool arm64 : {false, true}) {
    SCOPED_TRACE(arm64);
    TApproveKextViewController approve(arm64);
    EXPECT_EQ(approve.appleSiliconConfigBtn()->isVisibleTo(&approve), arm64);
    const auto style = approve.appleSiliconConfigBtn()->styleSheet();
    EXPECT_EQ(style.contains(guidance::buttonColor().name()), arm64);
    EXPECT_TRUE(
        approve.openSecurityPreferenceButton()->styleSheet().contains("border-radius: 16px"));
    EXPECT_EQ(approve.findChild<QLabel*>("titleLabel")->text().toStdString(), title);
    EXPECT_EQ(approve.instructionsLabel()->text().toStdString(),
              loc("TApproveKextViewController.instructionslabel"));
  }
  TRestartViewController restart;
  EXPECT_EQ(restart.findChild<QLabel*>("titleLabel")->text().toStdString(), title);
  EXPECT_EQ(restart.previousStepButton()->text().toStdString(),
            loc("TRestartViewController.previousStepButton.title"));
  EXPECT_EQ(guidance::buttonColor(), QColor(140, 183, 228));
}

}  // namespace
