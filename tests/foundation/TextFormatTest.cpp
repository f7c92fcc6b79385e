/*
 * Tests text formatting helpers: filling translated format strings with typed arguments, file-size
 * strings in decimal units, the free space of a volume, and the preferred language list derived
 * from the locale variables. LocaleEnvironment sets the four variables for one case and puts the
 * previous values back when it goes out of scope. This keeps each case from affecting the next
 * case and later tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/foundation/ByteCountFormatter.hpp"
#include "platform/foundation/FileSystemFacts.hpp"
#include "platform/foundation/LocalizedFormat.hpp"
#include "platform/foundation/PreferredLanguages.hpp"
#include "tests/foundation/TestDir.hpp"

namespace foundation = platform::foundation;
using foundation::FormatArgument;

// Each argument prints by its own type, not by the conversion letter: in the seventh case %@ gets
// 5 and %d gets five. Positions written as n$ pick arguments by number from 1. A position of 0,
// one beyond the list, or one too large to parse prints nothing.
TEST(FormatLocalized, FillsTheConversionsOfTranslatedTexts) {
  using Args = std::vector<FormatArgument>;
  struct Case {
    const char* format;
    Args args;
    const char* expected;
  } cases[] = {
      {"Mount %@?", Args{std::string("Data")}, "Mount Data?"},
      {"%1$@ of %2$@", Args{std::string("a"), std::string("b")}, "a of b"},
      {"%2$@ before %1$@", Args{std::string("a"), std::string("b")}, "b before a"},
      {"%d disks, %ld left, %lu free", Args{std::int64_t{3}, std::int64_t{-2}, std::uint64_t{7}},
       "3 disks, -2 left, 7 free"},
      {"%llu bytes", Args{std::uint64_t{18446744073709551615u}}, "18446744073709551615 bytes"},
      {"100%% done", Args{}, "100% done"},
      {"%@ is %d", Args{std::int64_t{5}, std::string("five")}, "5 is five"},
      // A text holding printf conversions is printed, never interpreted.
      {"%@", Args{std::string("%s%n%x")}, "%s%n%x"},
      // Unknown, unfinished and unfilled conversions: kept or left out, never a crash.
      {"50%s", Args{std::string("x")}, "50%s"},
      {"%n%x", Args{}, "%n%x"},
      {"tail %", Args{}, "tail %"},
      {"tail %l", Args{}, "tail %l"},
      {"%@ and %@", Args{std::string("one")}, "one and "},
      {"%3$@", Args{std::string("one")}, ""},
      {"%0$@", Args{std::string("one")}, ""},
      {"%99999999999999999999$@", Args{std::string("one")}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(foundation::formatLocalized(c.format, c.args), c.expected) << c.format;
  }
}

// Units step by 1000. Byte counts are whole and singular only for 1. KB rounds to a whole number,
// so 1499 gives 1 and 1500 gives 2, and 999500 rounds up to 1000 KB, which shows as 1 MB. MB shows
// one decimal and GB two, with trailing zeros dropped, as in 1.2 MB, 1.23 GB and 25 GB. Negative
// counts mirror positive ones.
TEST(ByteCountFormatter, FileStyleDecimalUnits) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "Zero KB"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {1499, "1 KB"},
      {1500, "2 KB"},
      {999'499, "999 KB"},
      {999'500, "1 MB"},
      {1'234'567, "1.2 MB"},
      {2'000'000, "2 MB"},
      {999'960'000, "1 GB"},
      {1'234'567'890, "1.23 GB"},
      {25'000'000'000, "25 GB"},
      {25'100'000'000, "25.1 GB"},
      {2'000'000'000'000, "2 TB"},
      {-1'500, "-2 KB"},
      {INT64_MAX, "9.22 EB"},
      {INT64_MIN, "-9.22 EB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(foundation::fileByteCountString(c.bytes), c.text) << c.bytes;
  }
}

// An existing folder reports a value above zero, and a path that does not exist gives nullopt.
TEST(FreeSpace, OfAnExistingFolderAndOfNothing) {
  TestDir dir;
  auto free = foundation::freeSpaceOfVolume(dir.path());
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  EXPECT_EQ(foundation::freeSpaceOfVolume(dir / "missing"), std::nullopt);
}

namespace {

// Sets the locale variables for one case and puts the old values back.
class LocaleEnvironment {
 public:
  LocaleEnvironment(std::optional<const char*> language, std::optional<const char*> all,
                    std::optional<const char*> messages, std::optional<const char*> lang) {
    set("LANGUAGE", language);
    set("LC_ALL", all);
    set("LC_MESSAGES", messages);
    set("LANG", lang);
  }
  ~LocaleEnvironment() {
    // Each name is saved once per object, so the order of restoring does not change the result.
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
    }
  }

 private:
  void set(const char* name, std::optional<const char*> value) {
    const char* old = std::getenv(name);
    // The old value is copied into a std::string because the pointer getenv returns may not stay
    // valid once setenv changes the variable.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name, *value, 1);
    else
      ::unsetenv(name);
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace

// LC_ALL, LC_MESSAGES and LANG pick the locale in that order, with empty counting as unset. The
// chosen locale becomes a tag with a hyphen and without codeset or modifier. A non-C locale puts
// the LANGUAGE entries first, with duplicates removed, then the locale itself: sv:de_CH:sv with
// en_GB gives sv, de-CH, en-GB. Entries such as "bad lang" and x are dropped. A C, POSIX, unset or
// unusable locale gives en.
TEST(PreferredLanguages, FromTheLocaleVariablesAsBcp47Tags) {
  using V = std::vector<std::string>;
  auto none = std::nullopt;
  struct Case {
    std::optional<const char*> language, all, messages, lang;
    V expected;
  } cases[] = {
      {none, none, none, none, V{"en"}},
      {none, none, none, "de_AT.UTF-8", V{"de-AT"}},
      {none, "fr_CA.UTF-8", "de_DE.UTF-8", "it_IT.UTF-8", V{"fr-CA"}},
      {none, "", "pt_BR.UTF-8@latin", "it_IT", V{"pt-BR"}},
      {"sv:de_CH:sv", none, none, "en_GB.UTF-8", V{"sv", "de-CH", "en-GB"}},
      // LANGUAGE counts only when the locale is not C.
      {"de", none, none, "C.UTF-8", V{"en"}},
      {"de", none, none, none, V{"en"}},
      {"::bad lang:x", none, none, "nl_NL", V{"nl-NL"}},
      {none, none, none, "POSIX", V{"en"}},
      {none, none, none, "e", V{"en"}},
  };
  for (const auto& c : cases) {
    // Constructed inside the loop, so each case restores the environment before the next one sets
    // it.
    LocaleEnvironment env(c.language, c.all, c.messages, c.lang);
    EXPECT_EQ(foundation::preferredLanguages(), c.expected)
        << c.language.value_or("-") << " / " << c.lang.value_or("-");
  }
}
