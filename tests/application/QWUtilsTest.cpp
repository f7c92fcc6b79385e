// The application's facts, web links, first-install event and feedback alert.
#include "app/ui/utils/QWUtils.hpp"

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <fstream>

#include "app/disks/Diagnostics.hpp"
#include "app/settings/Settings.hpp"
#include "app/settings/SettingsKeys.hpp"
#include "app/ui/feedback/FeedbackViewController.hpp"
#include "app/ui/utils/ServiceSettings.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/iokit/PlatformUuid.hpp"
#include "quellon/BundleLayout.hpp"
#include "tests/application/AppTestEnvironment.hpp"

namespace {

using apptest::AppTest;
namespace http = platform::http;

// Two site hosts and two 24-character article ids. Further down, the repair ids are swapped per
// region relative to the tutorial ids, so mixing up the two links shows.
constexpr const char* kIntl = "www.example.org";
constexpr const char* kCn = "cn.example.org";
constexpr const char* kArticle = "0123456789abcdef01234567";
constexpr const char* kArticleCn = "fedcba9876543210fedcba98";

// The three numbers are written one after the other as decimal text: 10, 15, 7 gives 10157, and 1,
// 0, 2 gives 102. A leading minus stays (-1, 2, 3 gives -123), but a minus in a later place gives
// 0.
TEST(QWUtilsFacts, VersionNumberWritesTheNumbersOneAfterTheOther) {
  struct Case {
    int a, b, c;
    std::int64_t expected;
  };
  const Case cases[] = {
      {10, 15, 7, 10157}, {-1, 2, 3, -123}, {0, 0, 0, 0}, {1, -2, 3, 0}, {1, 0, 2, 102},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QWUtils::versionNumber(c.a, c.b, c.c), c.expected) << c.a << "," << c.b << "," << c.c;
  }
}

// The three checks are independent. The 24-character string is both a plain host and an article
// id, while the 23-character one is only a host. A port is allowed but an empty one is not. A
// mailbox may not start with '-' or contain a space. The empty string passes none of the checks.
TEST(ServiceSettingsChecks, OnlyPlainHostsArticlesAndMailboxesCount) {
  struct Case {
    const char* text;
    bool host, article, mailbox;
  };
  const Case cases[] = {
      {"www.example.org", true, false, false},
      {"example.org:8443", true, false, false},
      {"example.org:", false, false, false},
      {"evil.example/../x", false, false, false},
      {"user@example.org", false, false, true},
      {"-x@example.org", false, false, false},
      {"a b@example.org", false, false, false},
      {"0123456789abcdef01234567", true, true, false},
      {"0123456789abcdef0123456", true, false, false},
      {"", false, false, false},
      {"-example.org", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(service_settings::isPlainHost(c.text), c.host);
    EXPECT_EQ(service_settings::isArticleIdentifier(c.text), c.article);
    EXPECT_EQ(service_settings::isPlainMailbox(c.text), c.mailbox);
  }
}

// Adds nothing to AppTest's environment; it only gives these tests the fixture.
class QWUtilsTest : public AppTest {};

// The built bundle names the application as its README does, and that name
// is the one on screen.
TEST_F(QWUtilsTest, TheNameOnScreenIsTheBuiltBundlesDisplayName) {
  // Opens the bundle that the build produced rather than the test bundle, so the check covers what
  // ships.
  auto packaged = platform::foundation::Bundle::open(QUELLON_APP_BUNDLE_DIR);
  ASSERT_TRUE(packaged.ok());
  const auto name = (*packaged)->objectForInfoDictionaryKey("CFBundleDisplayName");
  ASSERT_TRUE(name && name->string());
  EXPECT_EQ(*name->string(), "Quellon");
  EXPECT_EQ(QWUtils::appName(), *name->string());
}

TEST_F(QWUtilsTest, AppNameAndVersionFallBackWhereTheBundleSaysNothing) {
  // The second argument lists keys to remove. Without a display name, appName falls back to a
  // compiled-in name.
  useBundle({}, {"CFBundleDisplayName"});
  EXPECT_EQ(QWUtils::appName(), "Korrin for NTFS");
  useBundle({{"CFBundleShortVersionString", "1.2.3"}});
  EXPECT_EQ(QWUtils::appVersion(), "1.2.3");
  // Only the version was overridden; the identifier is expected to keep this fixed value.
  EXPECT_EQ(QWUtils::appBundleIdentifier(), "com.velto.mac.utility.website.ntfs");
  useBundle({{"CFBundleDisplayName", "Quellon"}});
  EXPECT_EQ(QWUtils::appName(), "Quellon");
}

TEST_F(QWUtilsTest, LinksFollowTheRegionNotTheLanguage) {
  // The repair ids run opposite to the tutorial ids in each region, so swapping the two links
  // would fail.
  useBundle({{"WEB_SITE_HOST", kIntl},
             {"WEB_SITE_HOST_CN", kCn},
             {"TUTORIAL_ARTICLE_ID", kArticle},
             {"TUTORIAL_ARTICLE_ID_CN", kArticleCn},
             {"REPAIR_TUTORIAL_ARTICLE_ID", kArticleCn},
             {"REPAIR_TUTORIAL_ARTICLE_ID_CN", kArticle}});
  struct Case {
    const char* locale;
    std::string host;
    std::string article;
    std::string repairArticle;
  };
  // The country part decides, regardless of case: en_cn counts as China, while zh_TW and a locale
  // without a country ("C") get the international host.
  const Case cases[] = {
      {"zh_CN.UTF-8", kCn, kArticleCn, kArticle},   {"en_cn", kCn, kArticleCn, kArticle},
      {"zh_TW.UTF-8", kIntl, kArticle, kArticleCn}, {"en_US.UTF-8", kIntl, kArticle, kArticleCn},
      {"C", kIntl, kArticle, kArticleCn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    // The guard restores LC_ALL when it goes out of scope, so each case sees only its own locale.
    quellon::testsupport::EnvironmentGuard locale;
    locale.set("LC_ALL", c.locale);
    EXPECT_EQ(QWUtils::homePageURL(), "https://" + c.host);
    EXPECT_EQ(QWUtils::supportURL(), "https://" + c.host + "/support");
    EXPECT_EQ(QWUtils::tutorialURL(), "https://" + c.host + "/blog/" + c.article);
    EXPECT_EQ(QWUtils::repairTutorialURL(), "https://" + c.host + "/blog/" + c.repairArticle);
  }
}

TEST_F(QWUtilsTest, AnUnconfiguredOrMalformedSiteGivesNoLink) {
  quellon::testsupport::EnvironmentGuard locale;
  locale.set("LC_ALL", "en_US.UTF-8");
  EXPECT_EQ(QWUtils::homePageURL(), "");
  EXPECT_EQ(QWUtils::tutorialURL(), "");
  // A host with a path and query is refused, so even the support link, which needs no article, is
  // empty.
  useBundle({{"WEB_SITE_HOST", "evil.example/path?x="}, {"TUTORIAL_ARTICLE_ID", "12"}});
  EXPECT_EQ(QWUtils::supportURL(), "");
  // A valid host with a malformed article id: the support link still forms, but the tutorial link
  // does not.
  useBundle({{"WEB_SITE_HOST", kIntl}, {"TUTORIAL_ARTICLE_ID", "../../etc"}});
  EXPECT_EQ(QWUtils::supportURL(), "https://www.example.org/support");
  EXPECT_EQ(QWUtils::tutorialURL(), "");
}

TEST_F(QWUtilsTest, FirstInstallEventIsAFormPostWithTheApplicationsMachineId) {
  quellon::testsupport::EnvironmentGuard locale;
  // de_AT becomes country "at" and language "de", both lower case.
  locale.set("LC_ALL", "de_AT.UTF-8");
  useBundle({{"FIRST_LAUNCH_ENDPOINT_HOST", "launch.example.org"}});
  // The transport's only reply. A JSON object whose code is the number 0 is the acknowledgement.
  transport->enqueue(http::Response{200, {}, R"({"code": 0})"});
  QWUtils::sendFirstInstallGAEvent();
  // The send is asynchronous; the success line in the log is the sign that it is done.
  ASSERT_TRUE(uitest::runUntil([&] { return hasLine("\"sendFirstInstallGAEvent Succeed\""); }));
  const auto requests = transport->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].url, "https://launch.example.org/api/app/launch");
  const auto params = QWUtils::firstInstallParameters();
  // The body is the form encoding of exactly the map that firstInstallParameters returns.
  EXPECT_EQ(requests[0].body, http::formUrlEncode(params));
  EXPECT_EQ(params.at("countryCode"), "at");
  EXPECT_EQ(params.at("languageCode"), "de");
  EXPECT_EQ(params.at("sku"), "com.velto.mac.utility.website.ntfs");
  // Never the raw machine id.
  std::ifstream machineId("/etc/machine-id");
  std::string raw;
  machineId >> raw;
  // deviceGuid is the platform UUID, or empty when there is none.
  EXPECT_EQ(params.at("deviceGuid"), platform::iokit::platformUuid().value_or(""));
  // When a machine id can be read, the guid with its dashes removed and lower-cased is put into
  // the same form and must still differ from it.
  if (!raw.empty()) {
    std::string guid = params.at("deviceGuid");
    guid.erase(std::remove(guid.begin(), guid.end(), '-'), guid.end());
    EXPECT_NE(QString::fromStdString(guid).toLower().toStdString(), raw);
  }
  // The flag is set only after the acknowledgement.
  EXPECT_TRUE(app::settings::QWSettings::boolean(app::settings::kHasSendFirstInstallGAEvent));
  // Acknowledged once: never sent again.
  QWUtils::sendFirstInstallGAEvent();
  // Still one request: the stored flag stops a second send.
  EXPECT_EQ(transport->requests().size(), 1u);
}

TEST_F(QWUtilsTest, FirstInstallRepliesThatAreNoAcknowledgementLeaveTheFlagUnset) {
  useBundle({{"FIRST_LAUNCH_ENDPOINT_HOST", "launch.example.org"}});
  struct Case {
    const char* name;
    platform::Result<http::Response> reply;
    std::string line;
  };
  // Only a JSON object whose code is the number 0 counts. Text "0", another number, a missing code
  // or an array all log plain "Failed". An unparseable body or a transport error logs the "Failed:
  // " form.
  const Case cases[] = {
      {"code as text", http::Response{200, {}, R"({"code": "0"})"},
       "\"sendFirstInstallGAEvent Failed\""},
      {"other code", http::Response{200, {}, R"({"code": 2})"},
       "\"sendFirstInstallGAEvent Failed\""},
      {"empty object", http::Response{200, {}, "{}"}, "\"sendFirstInstallGAEvent Failed\""},
      {"array", http::Response{200, {}, "[0]"}, "\"sendFirstInstallGAEvent Failed\""},
      {"not json", http::Response{200, {}, "<html>"}, "\"sendFirstInstallGAEvent Failed: "},
      {"no connection", platform::Error("connection refused"),
       "\"sendFirstInstallGAEvent Failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The line count before each send lets each case wait for its own new line.
    const auto before = lines().size();
    transport->enqueue(c.reply);
    QWUtils::sendFirstInstallGAEvent();
    ASSERT_TRUE(uitest::runUntil([&] { return lines().size() > before; }));
    // rfind with position 0 returns 0 only when the newest line starts with the expected text.
    EXPECT_EQ(lines().back().rfind(c.line, 0), 0u) << lines().back();
    // The flag stays unset after every case, which is why each following case sends again.
    EXPECT_FALSE(app::settings::QWSettings::boolean(app::settings::kHasSendFirstInstallGAEvent));
  }
}

// The packaged bundle has no FIRST_LAUNCH_ENDPOINT_HOST, so nothing is sent and the flag stays
// unset.
TEST_F(QWUtilsTest, WithoutAnEndpointNothingIsSent) {
  QWUtils::sendFirstInstallGAEvent();
  EXPECT_TRUE(transport->requests().empty());
  EXPECT_FALSE(app::settings::QWSettings::boolean(app::settings::kHasSendFirstInstallGAEvent));
}

// (Both feedback paths configured in these two: the question offers each.)
TEST_F(QWUtilsTest, EachFeedbackAlertAppendsTheDiskListAgain) {
  useBundle({{"SUPPORT_MAILBOX", "support@example.org"},
             {"FEEDBACK_ENDPOINT_HOST", "feedback.example.org"}});
  // A marker line, so the disk list can be found in the log afterwards.
  app::disks::diagnostics::insertDiskInfo("Visuable Disk - test disk");
  // Counts the "Disks Info: " headers. Searching on from at + 1 finds each occurrence once.
  auto count = [] {
    const std::string log = app::disks::diagnostics::diagnosticLog();
    std::size_t n = 0;
    for (auto at = log.find("Disks Info: \n"); at != std::string::npos;
         at = log.find("Disks Info: \n", at + 1)) {
      ++n;
    }
    return n;
  };
  const auto before = count();
  const std::string message =
      platform::foundation::Bundle::mainBundle()->localizedString("Alert.Feedback.Msg");
  // Two scripted answers, one for each alert, both the second button.
  alerts->expect(message, appkit::kAlertSecondButtonReturn);
  alerts->expect(message, appkit::kAlertSecondButtonReturn);
  QWUtils::showFeedbackAlert();
  QWUtils::showFeedbackAlert();
  // Two alerts, two more headers: the list is appended on every alert, not only the first.
  EXPECT_EQ(count(), before + 2);
  EXPECT_NE(app::disks::diagnostics::diagnosticLog().find("Visuable Disk - test disk"),
            std::string::npos);
  // The second button opens the one feedback form.
  EXPECT_TRUE(FeedbackViewController::shared().isVisible());
  // The form is shared, so it is closed here to keep it out of the next test.
  FeedbackViewController::shared().close();
}

// The feedback question can be declined: its third button, Cancel, which
// Escape presses, sends nothing and opens no form.
TEST_F(QWUtilsTest, TheFeedbackQuestionCanBeDeclined) {
  useBundle({{"SUPPORT_MAILBOX", "support@example.org"},
             {"FEEDBACK_ENDPOINT_HOST", "feedback.example.org"}});
  auto* bundle = platform::foundation::Bundle::mainBundle().get();
  const std::string message = bundle->localizedString("Alert.Feedback.Msg");
  alerts->expect(message, appkit::kAlertThirdButtonReturn);
  QWUtils::showFeedbackAlert();
  ASSERT_EQ(alerts->shown().size(), 1u);
  const auto alert = alerts->shown()[0];
  // The buttons in order: email, send, and a literal "Cancel" that is not taken from the bundle.
  EXPECT_EQ(alert.buttons,
            (std::vector<std::string>{bundle->localizedString("Alert.Feedback.Email"),
                                      bundle->localizedString("Alert.Feedback.Send"), "Cancel"}));
  // Index 2, the Cancel button, is the alert's cancel button, the one Escape presses.
  EXPECT_EQ(alert.cancelButton, std::optional<std::size_t>(2));
  EXPECT_FALSE(FeedbackViewController::shared().isVisible());
}

}  // namespace
