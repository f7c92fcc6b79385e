/*
 * Tests two parsers for key-value strings tables. The strict parseStringsTable returns either a
 * table or an error. parseStringsTableKeepingGoodEntries returns what it could read and collects
 * one message per faulty line. The cases cover quoted and unquoted keys and values, escapes,
 * comments, repeated keys, leading bytes before the first entry, values spanning lines, and XML
 * property list input read as a dictionary.
 */
#include "platform/foundation/StringsFile.hpp"

#include <gtest/gtest.h>

using platform::foundation::parseStringsTable;
using platform::foundation::StringsTable;

TEST(StringsTable, ParsesEntriesCommentsAndEscapes) {
  struct Case {
    std::string text;
    StringsTable expected;
  };
  // A lone quoted key maps to itself, the later of two equal keys wins, and comment markers inside
  // a quoted value stay part of the value.
  const Case cases[] = {
      {"", {}},
      {"/* only a comment */\n// and another\n", {}},
      {"\"a\" = \"b\";", {{"a", "b"}}},
      {"\"a\"=\"b\";\"c\" = \"d\" ;", {{"a", "b"}, {"c", "d"}}},
      {"/* Title */\n\"Alert.Title\" = \"Disk \\\"%@\\\" failed\";",
       {{"Alert.Title", "Disk \"%@\" failed"}}},
      {"\"k\" = \"line1\\nline2\\ttab\\\\slash\";", {{"k", "line1\nline2\ttab\\slash"}}},
      {"\"k\" = \"caf\\U00e9 \\U4e2d\";", {{"k", "caf\xC3\xA9 \xE4\xB8\xAD"}}},
      {"\"k\" = \"\\UD83D\\UDE00\";", {{"k", "\xF0\x9F\x98\x80"}}},  // surrogate pair
      {"\"k\" = \"\\101\\102\";", {{"k", "AB"}}},                    // octal
      {"\"k\" = \"it\\'s\";", {{"k", "it's"}}},
      {"\"self\";", {{"self", "self"}}},
      {"unquoted_key = value.1;", {{"unquoted_key", "value.1"}}},
      {"\"k\" = \"a /* not a comment */ b\";", {{"k", "a /* not a comment */ b"}}},
      {"\"k\" = \"first\";\n\"k\" = \"second\";", {{"k", "second"}}},
      {"\xEF\xBB\xBF\"bom\" = \"ok\";", {{"bom", "ok"}}},
      {"\"multi\" = \"a\nb\";", {{"multi", "a\nb"}}},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
       "<key>x</key><string>y</string></dict></plist>",
       {{"x", "y"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parseStringsTable(c.text);
    // gtest evaluates the streamed message only when the assertion fails, so error() is read only
    // for a failed parse.
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed.value(), c.expected);
  }
}

TEST(StringsTable, FaultsNameTheirLine) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"\"a\" = \"b\"", "line 1: expected ';'"},
      {"\"a\" = \"b\";\n\n\"c\" = \"unterminated;", "line 3: unterminated string"},
      {"\"a\" = ;", "line 1: expected a value"},
      {"\"a\" = \"b\";\n/* open", "line 2: unterminated comment"},
      {"= \"b\";", "line 1: expected a key"},
      {"\xFF\xFE\"\0a\0\"\0", "UTF-16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parseStringsTable(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error().message.find(c.message), std::string::npos) << parsed.error().message;
  }
}

// A malformed line costs only its own entry: the table keeps the entries
// around it and names each faulty line.
TEST(StringsTable, KeepingGoodEntriesSkipsOnlyFaultyLines) {
  struct Case {
    std::string text;
    StringsTable table;
    std::vector<std::string> faults;
  };
  const Case cases[] = {
      {"\"a\" = \"1\";\n\"b\" = \"2\"\n\"c\" = \"3\";\n",
       {{"a", "1"}, {"c", "3"}},
       {"line 3: expected ';'"}},
      {"\"a\" = \"1\";\n\"b\" = ;\n= \"x\";\n\"c\" = \"3\";",
       {{"a", "1"}, {"c", "3"}},
       {"line 2: expected a value", "line 3: expected a key"}},
      // The quote before c closes b's value: the fault shows where c's key
      // stands, and c is read again from its own line.
      {"\"a\" = \"1\";\n\"b\" = \"open\n\"c\" = \"3\";",
       {{"a", "1"}, {"c", "3"}},
       {"line 3: expected ';'"}},
      {"\"a\" = \"1\";\n\"b\" = \"never closed;\n", {{"a", "1"}}, {"line 2: unterminated string"}},
      {"\"a\" = \"1\";\n/* open", {{"a", "1"}}, {"line 2: unterminated comment"}},
      {"\"a\" = \"1\";\n\"b\" = \"2\";", {{"a", "1"}, {"b", "2"}}, {}},
      {"<plist version=\"1.0\"><array/></plist>", {}, {"no dictionary"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> faults;
    EXPECT_EQ(platform::foundation::parseStringsTableKeepingGoodEntries(c.text, faults), c.table);
    // Faults must match in count and in order, each compared by substring.
    ASSERT_EQ(faults.size(), c.faults.size());
    for (std::size_t i = 0; i < faults.size(); ++i) {
      EXPECT_NE(faults[i].find(c.faults[i]), std::string::npos) << faults[i];
    }
  }
}
