/*
 * Tests Configuration::value, which returns a string stored under a key in a bundle's Info.plist,
 * read from the main bundle unless a bundle is passed in. Some tests open the bundle the build
 * lays out and make it the main bundle. Others write a temporary bundle holding a chosen
 * Info.plist and pass it explicitly. Failures are sorted by Configuration::errorOf into missingKey
 * or invalidValue. TearDown clears the main bundle, so a test that sets it does not leak it into
 * the next one.
 */
#include "app/settings/Configuration.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/settings/SettingsKeys.hpp"
#include "platform/plist/File.hpp"
#include "quellon/BundleLayout.hpp"

namespace settings = app::settings;
using namespace app::settings;

namespace fs = std::filesystem;
using platform::foundation::Bundle;
namespace plist = platform::plist;

namespace {

class ConfigurationTest : public ::testing::Test {
 protected:
  // Setting the main bundle back to null makes the next test start from the program-path lookup,
  // which ProgramOutsideABundleHasNoConfiguration depends on.
  void TearDown() override { Bundle::setMainBundle(nullptr); }

  // A bundle whose Info.plist holds `info`, in a folder removed after the test.
  std::shared_ptr<const Bundle> bundleWith(const plist::Dictionary& info) {
    // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of a std::string, and
    // dir_ is taken only after that call.
    std::string tmpl = (fs::temp_directory_path() / "config-test-XXXXXX").string();
    EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "T.app" / "Contents");
    EXPECT_TRUE(plist::writeFile(dir_ / "T.app" / "Contents" / "Info.plist", info).ok());
    // The bundle is the T.app folder, whose Contents/Info.plist was just written from `info`.
    return Bundle::open(dir_ / "T.app").value();
  }
  // The error_code overload of remove_all keeps a failed removal from throwing out of the
  // destructor, and an empty dir_ means no bundle was written.
  ~ConfigurationTest() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  fs::path dir_;
};

}  // namespace

// The bundle the build lays out carries the four install paths.
TEST_F(ConfigurationTest, BuiltBundleNamesTheDriverAndItsTools) {
  auto built = Bundle::open(QUELLON_APP_BUNDLE_DIR);
  ASSERT_TRUE(built.ok()) << built.error().message;
  // Making the built bundle the main bundle lets the one-argument Configuration::value read it.
  Bundle::setMainBundle(built.value());
  EXPECT_EQ(Bundle::mainBundle()->bundleIdentifier(), "com.velto.mac.utility.website.ntfs");

  struct Case {
    std::string_view key;
    std::string expected;
  };
  // Each key must hold exactly the install path the build passes in as a macro.
  const Case cases[] = {
      {settings::kFsInstallPath, QUELLON_FS_INSTALL_PATH},
      {settings::kNewNtfsExecutablePath, QUELLON_NEW_NTFS_EXECUTABLE_PATH},
      {settings::kNtfsCheckerExecutablePath, QUELLON_NTFS_CHECKER_EXECUTABLE_PATH},
      {settings::kKextInstallPath, QUELLON_KEXT_INSTALL_PATH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    auto value = Configuration::value(c.key);
    ASSERT_TRUE(value.ok()) << value.error().message;
    EXPECT_EQ(value.value(), c.expected);
  }
  // A key the Info.plist lacks is reported as missingKey, not as invalidValue.
  auto absent = Configuration::value("NO_SUCH_KEY");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(Configuration::errorOf(absent.error()), Configuration::Error::missingKey);
}

TEST_F(ConfigurationTest, MissingAndInvalidValues) {
  auto bundle = bundleWith({
      {"TEXT", plist::Value("/opt/x")},
      {"EMPTY", plist::Value("")},
      {"NUMBER", plist::Value(42)},
      {"FLAG", plist::Value(true)},
      {"LIST", plist::Value(plist::Array{plist::Value("/a")})},
  });
  struct Case {
    std::string_view key;
    std::optional<std::string> value;
    Configuration::Error error;
  };
  // An empty string is a value and succeeds. Only a key that is not there at all is missingKey,
  // and a number, a boolean or an array under the key is invalidValue.
  const Case cases[] = {
      {"TEXT", "/opt/x", {}},
      {"EMPTY", "", {}},
      {"ABSENT", std::nullopt, Configuration::Error::missingKey},
      {"NUMBER", std::nullopt, Configuration::Error::invalidValue},
      {"FLAG", std::nullopt, Configuration::Error::invalidValue},
      {"LIST", std::nullopt, Configuration::Error::invalidValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    auto result = Configuration::value(c.key, *bundle);
    if (c.value) {
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(result.value(), *c.value);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(Configuration::errorOf(result.error()), c.error);
      // Each error message must name the key it is about.
      EXPECT_NE(result.error().message.find(std::string(c.key)), std::string::npos);
    }
  }
}

// A bundle found from the program path and nothing in it: every key missing.
TEST_F(ConfigurationTest, ProgramOutsideABundleHasNoConfiguration) {
  // No main bundle is set, so the bundle is found from the program path. The test program lies in
  // no bundle, so the key comes back missing.
  auto result = Configuration::value(settings::kFsInstallPath);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(Configuration::errorOf(result.error()), Configuration::Error::missingKey);
}

TEST_F(ConfigurationTest, BuiltBundleHasTheErrorTexts) {
  auto built = Bundle::open(QUELLON_APP_BUNDLE_DIR).value();
  for (const char* key :
       {"PrivilegedDiskOperationError.CommandFaileWithError",
        "PrivilegedDiskOperationError.XPCConnectionError",
        "PrivilegedDiskOperationError.SystemDiskError",
        "PrivilegedDiskOperationError.DiskNotWriable",
        "PrivilegedDiskOperationError.DiskHasNotBSDName",
        "PrivilegedDiskOperationError.DriverNotInstalled",
        "PrivilegedDiskOperationError.NOFullDiskAccess",
        "PrivilegedDiskOperationError.UnmountFailed", "PrivilegedDiskOperationError.NotAuthorized",
        "PrivilegedDiskOperationError.unkown"}) {
    // A text equal to the key itself, or an empty text, counts as not found.
    SCOPED_TRACE(key);
    std::string text = built->localizedString(key, "");
    EXPECT_NE(text, key);
    EXPECT_FALSE(text.empty());
  }
  // The stored text keeps its %@ placeholder as it is.
  EXPECT_EQ(built->localizedString("PrivilegedDiskOperationError.CommandFaileWithError", ""),
            "Action Failed, Error is: %@");
}
