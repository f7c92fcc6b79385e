// isEqual:-style equality and the hash that must agree with it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "platform/plist/Value.hpp"

namespace platform::plist {
namespace {

// name labels the case in the trace; equal states whether a == b is expected.
struct EqualityCase {
  const char* name;
  Value a;
  Value b;
  bool equal;
};

const std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
const std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// Booleans equal the numbers 1 and 0. Integers and reals compare by exact value, not through a
// conversion to double: 2^53+1 differs from the real 2^53, and UINT64_MAX differs from -1. NaN
// equals NaN, and 0.0 equals -0.0. A string never equals a number, URL, data or UUID. A default
// Value equals "". Containers compare element by element under these same rules, and dictionaries
// ignore entry order.
std::vector<EqualityCase> equalityCases() {
  // The two UUIDs differ only in their final byte.
  Uuid u1 = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  Uuid u2 = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E60");
  return {
      {"true equals integer 1", true, 1, true},
      {"true equals real 1.0", true, 1.0, true},
      {"false equals integer 0", false, 0, true},
      {"false equals real 0.0", false, 0.0, true},
      {"true is not 2", true, 2, false},
      {"false is not 1", false, 1, false},
      {"true is not false", true, false, false},
      {"integer equals real of same value", 1, 1.0, true},
      {"integer is not a fractional real", 1, 1.5, false},
      {"negative integer equals negative real", -7, -7.0, true},
      {"unsigned max is not signed -1", Value(kU64Max), Value(-1), false},
      {"unsigned max is not real -1", Value(kU64Max), Value(-1.0), false},
      {"unsigned max equals itself", Value(kU64Max), Value(kU64Max), true},
      {"unsigned 2^63 equals real 2^63", Value(1ULL << 63), Value(9223372036854775808.0), true},
      {"unsigned 2^63 is not INT64_MIN", Value(1ULL << 63), Value(kI64Min), false},
      {"INT64_MIN equals real -2^63", Value(kI64Min), Value(-9223372036854775808.0), true},
      {"small unsigned equals signed", Value(5U), Value(5LL), true},
      {"2^53+1 is not the real 2^53", Value(9007199254740993LL), Value(9007199254740992.0), false},
      {"zero equals negative zero", 0.0, -0.0, true},
      {"NaN equals NaN", std::nan(""), std::nan(""), true},
      {"reals differ", 0.1, 0.2, false},
      {"strings by content", "abc", std::string("abc"), true},
      {"strings differ", "abc", "abd", false},
      {"empty strings", Value(), "", true},
      {"string is not a number", "1", 1, false},
      {"string is not a boolean", "1", true, false},
      {"string is not a URL", "file:///tmp/x", Url{"file:///tmp/x"}, false},
      {"string is not data", "ab", Data{'a', 'b'}, false},
      {"string is not the UUID text", u1.string(), u1, false},
      {"URLs by text", Url{"file:///a/"}, Url{"file:///a/"}, true},
      {"URLs differ", Url{"file:///a/"}, Url{"file:///a"}, false},
      {"data by bytes with zeros", Data{0, 1, 0}, Data{0, 1, 0}, true},
      {"data differ in length", Data{0, 1, 0}, Data{0, 1}, false},
      {"UUIDs by bytes", u1, *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), true},
      {"UUIDs differ", u1, u2, false},
      {"dates by time", Date{12.5}, Date::fromUnix(978307212.5), true},
      {"dates differ", Date{12.5}, Date{12.0}, false},
      {"date is not a number", Date{1}, 1.0, false},
      {"arrays element-wise with number rules", Array{1, "a"}, Array{true, "a"}, true},
      {"arrays are ordered", Array{1, 2}, Array{2, 1}, false},
      {"arrays differ in length", Array{1}, Array{1, 1}, false},
      {"empty array is not empty dictionary", Array{}, Dictionary{}, false},
      {"dictionaries by keys and values", Dictionary{{"a", 1}, {"b", Array{0}}},
       Dictionary{{"b", Array{false}}, {"a", 1.0}}, true},
      {"dictionaries differ in keys", Dictionary{{"a", 1}}, Dictionary{{"b", 1}}, false},
      {"dictionaries differ in size", Dictionary{{"a", 1}}, Dictionary{{"a", 1}, {"b", 2}}, false},
      {"dictionaries differ in a nested value", Dictionary{{"a", Dictionary{{"x", 1}}}},
       Dictionary{{"a", Dictionary{{"x", 2}}}}, false},
  };
}

// Every case is checked in both directions and for reflexivity, which includes the NaN pair. Every
// equal pair must hash alike.
TEST(PlistEquality, TableOfCases) {
  for (const auto& c : equalityCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal) << "equality must be symmetric";
    EXPECT_TRUE(c.a == c.a) << "equality must be reflexive";
    if (c.equal) {
      EXPECT_EQ(c.a.hash(), c.b.hash()) << "equal values must hash alike";
    }
  }
}

TEST(PlistEquality, HashedSetsMergeEqualValues) {
  // ValueHash must agree with ==, so the set merges values that compare equal.
  std::unordered_set<Value, ValueHash> set;
  for (const Value& v : {Value(true), Value(1), Value(1.0), Value(1U), Value("1"), Value(Url{"1"}),
                         Value(kU64Max), Value(-1)}) {
    set.insert(v);
  }
  // true, 1, 1.0 and 1U are one element; "1", the URL, UINT64_MAX and -1 are four more.
  EXPECT_EQ(set.size(), 5U);
  EXPECT_EQ(set.count(Value(1.0)), 1U);
  // An empty array matches none of the stored values.
  EXPECT_EQ(set.count(Value(Array{})), 0U);
}

}  // namespace
}  // namespace platform::plist
