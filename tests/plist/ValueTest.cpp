// Value semantics and typed access.
#include <gtest/gtest.h>

#include <limits>

#include "platform/plist/Value.hpp"

namespace platform::plist {
namespace {

// Changing nested containers through the copy must leave the original untouched, so a copy
// duplicates the whole tree.
TEST(PlistValue, CopiesDoNotShareContainers) {
  Value original = Dictionary{{"list", Array{1, 2}}, {"inner", Dictionary{{"k", "v"}}}};
  Value copy = original;
  copy.dictionary()->at("list").array()->push_back(3);
  (*copy.dictionary()->at("inner").dictionary())["k"] = "changed";
  EXPECT_EQ(original.find("list")->array()->size(), 2U);
  EXPECT_EQ(*original.find("inner")->find("k")->string(), "v");

  // A pointer taken before the copy must not reach into the copy.
  Value list = Array{1};
  // items points into list's own storage. Growing the array through it after the copy-assignment
  // changes only list, which shows that assigned holds a separate array.
  Array* items = list.array();
  Value assigned;
  assigned = list;
  items->push_back(2);
  EXPECT_EQ(assigned.array()->size(), 1U);
  EXPECT_EQ(list.array()->size(), 2U);
}

// The moved-from state is specified: the source becomes an empty string, not an empty array.
TEST(PlistValue, MovedFromValueIsAnEmptyString) {
  Value source = Array{1, 2};
  Value target = std::move(source);
  EXPECT_EQ(target.array()->size(), 2U);
  ASSERT_TRUE(source.isString());  // NOLINT(bugprone-use-after-move): the state is specified
  EXPECT_EQ(*source.string(), "");
  EXPECT_EQ(source.array(), nullptr);
}

// The accessors never convert. A boolean is not a number and a number is not a boolean, so these
// calls give nullopt, and string() on a number gives nullptr.
TEST(PlistValue, TypedAccessDoesNotConvertBetweenBooleansAndNumbers) {
  EXPECT_EQ(Value(true).boolean(), true);
  EXPECT_FALSE(Value(1).boolean().has_value());
  EXPECT_FALSE(Value(true).integer().has_value());
  EXPECT_FALSE(Value(true).real().has_value());
  EXPECT_EQ(Value("x").integer(), std::nullopt);
  EXPECT_EQ(Value(1).string(), nullptr);
}

TEST(PlistValue, NumericAccess) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    Value v;
    std::optional<std::int64_t> integer;
    std::optional<std::uint64_t> unsignedInteger;
    std::optional<double> real;
  };
  const Case cases[] = {
      {"small integer", 42, 42, 42U, 42.0},
      {"negative integer", -3, -3, std::nullopt, -3.0},
      {"whole real", 2.0, 2, 2U, 2.0},
      {"fractional real", 2.5, std::nullopt, std::nullopt, 2.5},
      {"unsigned max", Value(max), std::nullopt, max, 18446744073709551615.0},
      {"real beyond int64", 1e19, std::nullopt, 10000000000000000000ULL, 1e19},
      {"real beyond uint64", 1e20, std::nullopt, std::nullopt, 1e20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.v.isNumber());
    EXPECT_EQ(c.v.integer(), c.integer);
    EXPECT_EQ(c.v.unsignedInteger(), c.unsignedInteger);
    EXPECT_EQ(c.v.real(), c.real);
  }
  EXPECT_EQ(Value(max).type(), Value::Type::Integer);
}

// find() returns nullptr for a missing key and for any value that is not a dictionary, including
// an array that holds the searched string.
TEST(PlistValue, FindLooksUpDictionaryKeysOnly) {
  Value d = Dictionary{{"a", 1}};
  ASSERT_NE(d.find("a"), nullptr);
  EXPECT_EQ(d.find("a")->integer(), 1);
  EXPECT_EQ(d.find("b"), nullptr);
  EXPECT_EQ(Value(Array{"a"}).find("a"), nullptr);
}

}  // namespace
}  // namespace platform::plist
