/*
 * Checks locale detection from the POSIX locale variables, the operating system description built
 * from os-release style text, the temporary directory lookup, the process name, and random UUID
 * strings. Tests that change environment variables do so through an EnvGuard.
 */
#include "platform/foundation/ProcessInfo.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "tests/foundation/TestDir.hpp"
#include "tests/support/EnvironmentGuard.hpp"

using platform::foundation::Locale;
namespace ProcessInfo = platform::foundation::ProcessInfo;

namespace {

using EnvGuard = quellon::testsupport::EnvironmentGuard;

}  // namespace

// The codeset after a dot and the modifier after an at sign are dropped. C, POSIX, C.UTF-8 and the
// empty value all fall back to en. An empty region after the underscore, as in en_, leaves no
// region.
TEST(Locale, ParsesPosixLocaleValues) {
  struct Case {
    const char* value;
    std::string language;
    std::optional<std::string> region;
    std::string identifier;
  };
  const Case cases[] = {
      {"zh_CN.UTF-8", "zh", "CN", "zh_CN"}, {"de_AT.UTF-8@euro", "de", "AT", "de_AT"},
      {"fr", "fr", std::nullopt, "fr"},     {"C", "en", std::nullopt, "en"},
      {"POSIX", "en", std::nullopt, "en"},  {"C.UTF-8", "en", std::nullopt, "en"},
      {"", "en", std::nullopt, "en"},       {"en_", "en", std::nullopt, "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Locale l = Locale::fromPosix(c.value);
    EXPECT_EQ(l.languageCode, c.language);
    EXPECT_EQ(l.regionCode, c.region);
    EXPECT_EQ(l.identifier, c.identifier);
  }
}

// Precedence is LC_ALL, then LC_MESSAGES, then LANG. An empty value is skipped like an unset one.
// With all three unset, the result is en with no region.
TEST(Locale, CurrentFollowsLcAllThenLcMessagesThenLang) {
  EnvGuard env;
  env.set("LC_ALL", nullptr);
  env.set("LC_MESSAGES", nullptr);
  env.set("LANG", "en_GB.UTF-8");
  EXPECT_EQ(Locale::current().regionCode, "GB");
  env.set("LC_MESSAGES", "ja_JP.UTF-8");
  EXPECT_EQ(Locale::current().languageCode, "ja");
  env.set("LC_ALL", "zh_CN.UTF-8");
  EXPECT_EQ(Locale::current().regionCode, "CN");
  env.set("LC_ALL", "");  // empty counts as unset
  EXPECT_EQ(Locale::current().languageCode, "ja");
  env.set("LC_MESSAGES", nullptr);
  env.set("LANG", nullptr);
  EXPECT_EQ(Locale::current().languageCode, "en");
  EXPECT_FALSE(Locale::current().regionCode.has_value());
}

TEST(ProcessInfo, OperatingSystemVersionText) {
  // With empty os-release text the name falls back to Linux, as the next check shows. Dropping the
  // first five characters keeps only the kernel part that every expected string ends with.
  const std::string kernel =
      ProcessInfo::operatingSystemVersionString("").substr(5);  // ", Linux x"
  EXPECT_EQ(ProcessInfo::operatingSystemVersionString("").rfind("Linux, Linux ", 0), 0u);
  // PRETTY_NAME is used when present, even though NAME comes first.
  EXPECT_EQ(ProcessInfo::operatingSystemVersionString(
                "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)" + kernel);
  // Without PRETTY_NAME, NAME and VERSION are joined with a space, comment lines are skipped, and
  // single quotes are removed like double ones.
  EXPECT_EQ(ProcessInfo::operatingSystemVersionString("# comment\nNAME=Fedora\nVERSION='39'\n"),
            "Fedora 39" + kernel);
  EXPECT_FALSE(ProcessInfo::operatingSystemVersionString().empty());
}

// TMPDIR is used only while it names an existing folder. A missing folder or an unset variable
// gives /tmp. TestDir's canonical path makes the first comparison exact.
TEST(ProcessInfo, TemporaryDirectoryAndNames) {
  TestDir dir;
  EnvGuard env;
  env.set("TMPDIR", dir.path().c_str());
  EXPECT_EQ(platform::foundation::temporaryDirectory(), dir.path());
  env.set("TMPDIR", (dir.path() / "missing").c_str());
  EXPECT_EQ(platform::foundation::temporaryDirectory(), "/tmp");
  env.set("TMPDIR", nullptr);
  EXPECT_EQ(platform::foundation::temporaryDirectory(), "/tmp");
  EXPECT_EQ(ProcessInfo::processName(), "foundation_tests");
}

TEST(ProcessInfo, RandomUuidStrings) {
  // Uppercase hex in 8-4-4-4-12 groups, with the version digit fixed at 4 and the variant digit
  // one of 8, 9, A or B.
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string uuid = platform::foundation::randomUuidString();
    EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
    seen.insert(uuid);
  }
  // All 100 draws must differ.
  EXPECT_EQ(seen.size(), 100u);
}
