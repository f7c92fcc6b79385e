// The platform's description text of values and nested containers.
#include <gtest/gtest.h>

#include <limits>

#include "platform/plist/Value.hpp"

namespace platform::plist {
namespace {

// The description sorts keys and indents four spaces per level. A nested container opens after
// "key = " with its own extra indent. Booleans print as 1 and 0, data as hex in groups of four
// bytes, and a string is quoted only when it holds a space or other special character.
TEST(PlistDescription, NestedContainers) {
  Value v = Dictionary{
      {"name", "disk2s1"},  {"size", 1024},
      {"ratio", 0.5},       {"writable", true},
      {"label", "My Disk"}, {"list", Array{1, "two words", Dictionary{{"k", "v"}}}},
      {"empty", Array{}},   {"inner", Dictionary{{"x", Data{0x0a, 0x0b, 0x0c, 0x0d, 0x0e}}}},
  };
  const char* expected =
      "{\n"
      "    empty =     (\n"
      "    );\n"
      "    inner =     {\n"
      "        x = <0a0b0c0d 0e>;\n"
      "    };\n"
      "    label = \"My Disk\";\n"
      "    list =     (\n"
      "        1,\n"
      "        \"two words\",\n"
      "                {\n"
      "            k = v;\n"
      "        }\n"
      "    );\n"
      "    name = disk2s1;\n"
      "    ratio = 0.5;\n"
      "    size = 1024;\n"
      "    writable = 1;\n"
      "}";
  EXPECT_EQ(v.description(), expected);
}

// Empty containers put their brackets on two lines. A dictionary inside an array is indented twice
// on its opening line.
TEST(PlistDescription, TopLevelArrayAndEmptyContainers) {
  EXPECT_EQ(Value(Array{"a", "b"}).description(), "(\n    a,\n    b\n)");
  EXPECT_EQ(Value(Array{}).description(), "(\n)");
  EXPECT_EQ(Value(Dictionary{}).description(), "{\n}");
  EXPECT_EQ(Value(Array{Dictionary{{"n", 1}}}).description(),
            "(\n        {\n        n = 1;\n    }\n)");
}

// A string stays bare only when all its characters are of the kinds in the first case; the empty
// string and "+" force quotes. Non-ASCII text is escaped as \U with UTF-16 units, a character
// outside the BMP as a surrogate pair, and a bad byte as fffd. A whole real prints without a
// decimal point. Dates print in UTC with fractions of a second dropped, rounding down, so -1 shows
// the second before zero. UUIDs print in upper case.
TEST(PlistDescription, Scalars) {
  struct Case {
    Value v;
    const char* text;
  };
  const Case cases[] = {
      {"plain_$./:-Text09", "plain_$./:-Text09"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"quote\" back\\slash", "\"quote\\\" back\\\\slash\""},
      {"line\nbreak\ttab", "\"line\\nbreak\\ttab\""},
      {"caf\xC3\xA9", "\"caf\\U00e9\""},
      {"\xF0\x9F\x98\x80", "\"\\Ud83d\\Ude00\""},
      {"bad\xFF", "\"bad\\Ufffd\""},
      {"a+b", "\"a+b\""},
      {-42, "-42"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {0.1, "0.1"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {true, "1"},
      {false, "0"},
      {Data{}, "<>"},
      {Data{0, 1, 2, 3, 4, 5, 6, 7}, "<00010203 04050607>"},
      {Date::fromUnix(1797098400), "2026-12-12 18:00:00 +0000"},
      {Date::fromUnix(1709210096.9), "2024-02-29 12:34:56 +0000"},
      {Date::fromUnix(-2203891200), "1900-03-01 00:00:00 +0000"},
      {Date{0.75}, "2001-01-01 00:00:00 +0000"},
      {Date::fromUnix(-1), "1969-12-31 23:59:59 +0000"},
      {*Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"),
       "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
      {Url{"file:///Volumes/My%20Disk/"}, "file:///Volumes/My%20Disk/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.description(), c.text);
  }
}

// Keys follow the same quoting rule as strings, and the empty key sorts first.
TEST(PlistDescription, KeysNeedingQuotesAreQuoted) {
  Value v = Dictionary{{"DAVolumeName", "x"}, {"key with space", 1}, {"", 2}};
  EXPECT_EQ(v.description(),
            "{\n    \"\" = 2;\n    DAVolumeName = x;\n    \"key with space\" = 1;\n}");
}

}  // namespace
}  // namespace platform::plist
