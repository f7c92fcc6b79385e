#include "app/settings/Settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/settings/SettingsFileProblem.hpp"

#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace settings = app::settings;
using namespace app::settings;

namespace fs = std::filesystem;
using platform::foundation::UserDefaults;
namespace plist = platform::plist;

namespace {

// Standard user defaults kept in a folder of the test's own; restart()
// stands for the next launch of the application.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "settings-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    restart();
  }
  void TearDown() override {
    UserDefaults::setStandardUserDefaults(nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void restart() {
    UserDefaults::setStandardUserDefaults(nullptr);  // the old one writes what it holds
    UserDefaults::setStandardUserDefaults(std::make_shared<UserDefaults>(dir_));
  }
  std::shared_ptr<UserDefaults> defaults() { return UserDefaults::standardUserDefaults(); }

  fs::path dir_;
};

}  // namespace

TEST_F(SettingsTest, BooleanKeysFallBackToTheirDefaults) {
  EXPECT_TRUE(QWSettings::boolean(settings::kIgnoreHibernateFile));
  EXPECT_TRUE(QWSettings::boolean(settings::kLaunchAtSystemLogin));
  EXPECT_FALSE(QWSettings::boolean(settings::kHasSendFirstInstallGAEvent));

  // The user turns the hibernation setting off; it stays off after a restart.
  defaults()->setBool(settings::kIgnoreHibernateFile.key, false);
  ASSERT_TRUE(defaults()->synchronize().ok());
  EXPECT_FALSE(QWDefaults::boolean(settings::kIgnoreHibernateFile));
  restart();
  EXPECT_FALSE(QWDefaults::boolean("IgnoreHibernateFile", true));
}

TEST_F(SettingsTest, MistypedValuesGiveTheDefault) {
  struct Case {
    plist::Value stored;
    std::optional<bool> asBool;  // none: the default
    std::optional<std::int64_t> asInteger;
  };
  const Case cases[] = {
      {plist::Value(false), false, std::nullopt},
      {plist::Value(true), true, std::nullopt},
      {plist::Value("NO"), std::nullopt, std::nullopt},
      {plist::Value("false"), std::nullopt, std::nullopt},
      {plist::Value("12"), std::nullopt, std::nullopt},
      {plist::Value(0), std::nullopt, 0},
      {plist::Value(1), std::nullopt, 1},
      {plist::Value(300), std::nullopt, 300},
      {plist::Value(-7), std::nullopt, -7},
      {plist::Value(2.0), std::nullopt, 2},
      {plist::Value(2.5), std::nullopt, std::nullopt},
      {plist::Value(plist::Dictionary{}), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.description());
    defaults()->setObject("k", c.stored);
    for (bool fallback : {true, false}) {
      EXPECT_EQ(QWSettings::boolean("k", fallback), c.asBool.value_or(fallback));
    }
    EXPECT_EQ(QWSettings::integer("k", 99), c.asInteger.value_or(99));
  }
  EXPECT_EQ(QWSettings::integer("absent", 5), 5);
}

TEST_F(SettingsTest, ReadersNeverWrite) {
  (void)QWSettings::boolean(settings::kLaunchAtSystemLogin);
  (void)QWSettings::integer(settings::kStatusItemPreferredPosition, 0);
  EXPECT_TRUE(defaults()->dictionaryRepresentation().empty());
  restart();
  EXPECT_FALSE(fs::exists(dir_ / "defaults.plist"));
}

// What the launch sequence does with the installation identifier: created
// once, then found and kept at the next launch.
TEST_F(SettingsTest, InstallationIdentifierIsKeptAcrossLaunches) {
  auto launch = [this] {
    if (!defaults()->stringForKey(settings::kUUID)) {
      defaults()->setObject(settings::kUUID,
                            plist::Value(platform::foundation::randomUuidString()));
      EXPECT_TRUE(defaults()->synchronize().ok());
    }
    return defaults()->stringForKey(settings::kUUID).value_or("");
  };
  const std::string first = launch();
  EXPECT_EQ(first.size(), 36u);
  restart();
  EXPECT_EQ(launch(), first);
  restart();
  EXPECT_EQ(defaults()->stringForKey(settings::kUUID), first);
}

TEST_F(SettingsTest, StatusItemPositionIsAnInteger) {
  defaults()->setInteger(settings::kStatusItemPreferredPosition,
                         settings::kStatusItemPreferredPositionValue);
  restart();
  EXPECT_EQ(QWSettings::integer(settings::kStatusItemPreferredPosition, 0), 300);
}

// A damaged settings file and one that cannot be read are told apart, and
// each is reported once to whoever tells the user.
TEST_F(SettingsTest, ASettingsFileThatCouldNotBeUsedIsReportedOnce) {
  // Fine, or absent: nothing to tell.
  EXPECT_FALSE(takeSettingsFileProblem().has_value());

  // Damaged: reset, the damaged file kept aside under the name reported.
  std::ofstream(dir_ / "defaults.plist") << "<plist version=\"1.0\"><dict><key>a</key>";
  restart();
  auto reset = takeSettingsFileProblem();
  ASSERT_TRUE(reset.has_value());
  EXPECT_EQ(reset->kind, SettingsFileProblem::Kind::Reset);
  EXPECT_EQ(reset->file, (dir_ / "defaults.plist").string());
  ASSERT_TRUE(reset->keptCopy.has_value());
  EXPECT_EQ(fs::path(*reset->keptCopy).parent_path(), dir_);
  EXPECT_EQ(fs::path(*reset->keptCopy).filename().string().rfind("defaults.plist.corrupt-", 0), 0u);
  EXPECT_TRUE(fs::exists(*reset->keptCopy));
  EXPECT_FALSE(reset->reason.empty());
  EXPECT_TRUE(reset->changesSaved);
  EXPECT_TRUE(QWSettings::boolean(settings::kIgnoreHibernateFile));  // the default
  // Told once.
  EXPECT_FALSE(takeSettingsFileProblem().has_value());
  // The next launch finds a fresh file and nothing to tell.
  defaults()->setBool(settings::kIgnoreHibernateFile.key, false);
  restart();
  EXPECT_FALSE(takeSettingsFileProblem().has_value());

  // Unreadable (a folder where the file belongs): reported as that, not set aside.
  fs::remove(dir_ / "defaults.plist");
  fs::create_directory(dir_ / "defaults.plist");
  restart();
  auto unreadable = takeSettingsFileProblem();
  ASSERT_TRUE(unreadable.has_value());
  EXPECT_EQ(unreadable->kind, SettingsFileProblem::Kind::Unreadable);
  EXPECT_FALSE(unreadable->keptCopy.has_value());
  EXPECT_EQ(unreadable->reason, "not a regular file");
  EXPECT_FALSE(unreadable->changesSaved);
  EXPECT_TRUE(fs::is_directory(dir_ / "defaults.plist"));
  EXPECT_FALSE(takeSettingsFileProblem().has_value());
}
