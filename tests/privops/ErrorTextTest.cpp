/*
 * Checks the description texts of PrivilegedDiskOperationError and KextConfigurationError. Some
 * cases use the strings table of the built app bundle, and others use small tables written on the
 * fly. The fixture creates a temporary directory holding T.app with an
 * en.lproj/Localizable.strings, opens it as a Bundle, and removes the directory again in its
 * destructor. Each error formats its own description through whichever bundle it is handed. The
 * cases cover substituting the command output into the failed-command text, the fallbacks used
 * when a key has no translation, and filling in the driver-list placeholder. The
 * KextConfigurationError check needs no bundle, because its text is built from a fixed sentence, a
 * domain and a numeric code.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/helperclient/KextConfigurationError.hpp"
#include "app/helperclient/PrivilegedDiskOperationError.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/plist/File.hpp"
#include "quellon/BundleLayout.hpp"

using namespace app::helperclient;

namespace fs = std::filesystem;
using platform::foundation::Bundle;
using Kind = PrivilegedDiskOperationError::Kind;

namespace {

// A bundle with the given Localizable.strings, removed after the test.
class ErrorTextTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a mutable string whose
  // data() is handed over. The directory it makes becomes dir_, which the destructor deletes.
  // EXPECT_NE is used rather than ASSERT_NE because gtest's ASSERT macros cannot appear in a
  // function that returns a value.
  std::shared_ptr<const Bundle> bundleWithStrings(const std::string& strings) {
    std::string tmpl = (fs::temp_directory_path() / "privops-strings-XXXXXX").string();
    EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    const fs::path lproj = dir_ / "T.app" / "Contents" / "Resources" / "en.lproj";
    fs::create_directories(lproj);
    // The temporary ofstream is flushed and closed at the end of this full expression, so the
    // whole table is on disk before Bundle::open reads it.
    std::ofstream(lproj / "Localizable.strings") << strings;
    // The bundle is the T.app directory inside dir_, not dir_ itself.
    return Bundle::open(dir_ / "T.app").value();
  }
  // The error_code overload of remove_all reports failure through ec instead of throwing, so a
  // failed cleanup cannot throw out of a destructor.
  ~ErrorTextTest() override {
    std::error_code ec;
    // dir_ is empty when the test never called bundleWithStrings, as in BuiltBundleTexts, and then
    // nothing is removed.
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// Reads the real table of the built bundle, so these expectations break whenever the shipped
// English texts change.
TEST_F(ErrorTextTest, BuiltBundleTexts) {
  auto bundle = Bundle::open(QUELLON_APP_BUNDLE_DIR);
  ASSERT_TRUE(bundle.ok()) << bundle.error().message;
  const auto& b = *bundle.value();
  struct Case {
    PrivilegedDiskOperationError error;
    std::string text;
  };
  // A present output such as "exit 5" is inserted verbatim. A missing output (nullopt) is replaced
  // by the table's text for the unknown case, here "unknown error".
  const Case cases[] = {
      {PrivilegedDiskOperationError::CommandFaileWithError("exit 5"),
       "Action Failed, Error is: exit 5"},
      {PrivilegedDiskOperationError::CommandFaileWithError(std::nullopt),
       "Action Failed, Error is: unknown error"},
      {PrivilegedDiskOperationError::of(Kind::XPCConnectionError),
       "Unable to communicate with Helper Application, please reinstall."},
      {PrivilegedDiskOperationError::of(Kind::UnmountFailed), "The disk could not be unmounted."},
      {PrivilegedDiskOperationError::of(Kind::NotAuthorized),
       "This action was not authorised: the administrator password was not given, or your "
       "account may not do this. Try again to be asked once more."},
  };
  // errorDescription takes the bundle explicitly, so no main bundle has to be installed for this
  // test.
  for (const auto& c : cases) EXPECT_EQ(c.error.errorDescription(b), c.text);
}

// Without translations the two texts with defaults show their defaults, the
// others their keys, and a missing "unkown" text shows its key.
TEST_F(ErrorTextTest, MissingTranslations) {
  // With an empty table, the outer sentence still comes from the built-in default. Only the inner
  // lookup for the missing output falls back to its raw key.
  auto b = bundleWithStrings("");
  EXPECT_EQ(PrivilegedDiskOperationError::CommandFaileWithError(std::nullopt).errorDescription(*b),
            "Action Failed, Error is: PrivilegedDiskOperationError.unkown");
  EXPECT_EQ(PrivilegedDiskOperationError::of(Kind::XPCConnectionError).errorDescription(*b),
            "Unable to communicate with Helper Application, please reinstall.");
  // The expected text for each of these seven kinds is computed with localizationKey(k) rather
  // than written out, so the test follows whatever key scheme the error type uses.
  const Kind keyed[] = {Kind::SystemDiskError,    Kind::DiskNotWriable,   Kind::DiskHasNotBSDName,
                        Kind::DriverNotInstalled, Kind::NOFullDiskAccess, Kind::UnmountFailed,
                        Kind::NotAuthorized};
  for (Kind k : keyed)
    EXPECT_EQ(PrivilegedDiskOperationError::of(k).errorDescription(*b),
              PrivilegedDiskOperationError::localizationKey(k));
}

TEST_F(ErrorTextTest, FormatAndDriverList) {
  // In this table "%%" stands for a literal percent sign. The doubled backslash in the C++ source
  // writes a \n escape into the file, which the strings parser turns into a real newline. The
  // centerText entry uses $DRIVER_LIST$ twice, to show that every occurrence is replaced.
  auto b = bundleWithStrings(
      "\"PrivilegedDiskOperationError.CommandFaileWithError\" = \"100%% failed: %@ (%@)\";\n"
      "\"CompatibilityCheckViewController.centerText\" = "
      "\"Remove:\\n$DRIVER_LIST$\\nthen $DRIVER_LIST$\";\n");
  // The one argument fills the first placeholder; output with % stays as is.
  EXPECT_EQ(PrivilegedDiskOperationError::CommandFaileWithError("50% %@").errorDescription(*b),
            "100% failed: 50% %@ (%@)");
  // The paths are joined with newlines, and that joined text replaces both placeholders. The
  // result is "Remove:\n" + "/a/x.kext\n/b/y.fs" + "\nthen " + "/a/x.kext\n/b/y.fs".
  EXPECT_EQ(PrivilegedDiskOperationError::Installed3rdParty({"/a/x.kext", "/b/y.fs"})
                .errorDescription(*b),
            "Remove:\n/a/x.kext\n/b/y.fs\nthen /a/x.kext\n/b/y.fs");
  // An empty list turns each placeholder into the empty string, which leaves "Remove:\n\nthen ".
  EXPECT_EQ(PrivilegedDiskOperationError::Installed3rdParty({}).errorDescription(*b),
            "Remove:\n\nthen ");
}

TEST(KextConfigurationErrorText, DomainCodeAndMessage) {
  EXPECT_EQ(KextConfigurationError::XPCConnectionError().localizedDescription(),
            "The operation couldn\u2019t be completed. (Quellon_Pro.KextConfigurationError error "
            "1.)");
  const auto failed = KextConfigurationError::CommandFaileWithError(
      "sysctlConfigureKextHibernateCheckWithValue failed");
  // CommandFaileWithError carries code 0, which is the number that appears in the sentence below.
  EXPECT_EQ(failed.code(), 0);
  // asError appends the command's message after the fixed sentence, separated by one space.
  EXPECT_EQ(failed.asError().message,
            "The operation couldn\u2019t be completed. (Quellon_Pro.KextConfigurationError error "
            "0.) sysctlConfigureKextHibernateCheckWithValue failed");
}

}  // namespace
