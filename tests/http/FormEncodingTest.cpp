/*
 * Tests for the percent escaping and the form-body encoding: which bytes pass through unchanged,
 * how the rest are escaped, and in what order the pairs are joined.
 */
#include "platform/http/FormEncoding.hpp"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

struct EscapeCase {
  const char* input;
  const char* escaped;
};

// Letters, digits, "-._~" and also "/" and "?" pass through. Every other byte becomes % with two
// uppercase hex digits, byte by byte, so a multi-byte UTF-8 character gives one escape per byte,
// and a space gives %20, never "+".
TEST(FormEncoding, EscapesEverythingButTheUnreservedAndQuerySafeCharacters) {
  const EscapeCase cases[] = {
      {"", ""},
      {"abcXYZ019", "abcXYZ019"},
      {"-._~/?", "-._~/?"},
      {"a b", "a%20b"},
      {"a+b", "a%2Bb"},
      {"k=v&x", "k%3Dv%26x"},
      {"#[]@:", "%23%5B%5D%40%3A"},
      {"!$'()*,;", "%21%24%27%28%29%2A%2C%3B"},
      {"100%", "100%25"},
      {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"line\nbreak\ttab", "line%0Abreak%09tab"},
      {"zh-Hans_CN", "zh-Hans_CN"},
      {"caf\xC3\xA9", "caf%C3%A9"},                        // é as UTF-8
      {"\xE4\xB8\xAD\xE6\x96\x87", "%E4%B8%AD%E6%96%87"},  // two CJK characters
      {"\xFF", "%FF"},                                     // a stray byte is still escaped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percentEscape(c.input), c.escaped) << "input: " << c.input;
  }
}

// Pairs are ordered by key and joined with "&". "a=b" sorts first because "=" comes before "p" in
// "appName". An empty value still gives "deviceGuid=".
TEST(FormEncoding, SortsPairsByKeyAndEscapesKeysAndValues) {
  const FormParameters parameters{
      {"sku", "com.example.app"},
      {"appName", "My App & Tools"},
      {"osVersion", "Version 12.1 (Build 21C52)"},
      {"countryCode", "cn"},
      {"deviceGuid", ""},
      {"a=b", "c"},
  };
  EXPECT_EQ(formUrlEncode(parameters),
            "a%3Db=c&appName=My%20App%20%26%20Tools&countryCode=cn&deviceGuid="
            "&osVersion=Version%2012.1%20%28Build%2021C52%29&sku=com.example.app");
}

TEST(FormEncoding, EmptyParametersGiveAnEmptyBody) { EXPECT_EQ(formUrlEncode({}), ""); }

}  // namespace
}  // namespace platform::http
