/*
 * Tests parseArguments, which turns an hdiutil argument vector into a command: a verb first, then
 * flags, options with values and operands in any order. It also tests pathFromArgument, which
 * accepts plain paths and file URLs. The ArgumentTable cases each either parse or fail with a
 * message containing errorPart; the other tests look into a parsed command through verb, operands,
 * has and value.
 */
#include "tools/hdiutil/Arguments.hpp"

#include <gtest/gtest.h>

#include "tools/hdiutil/ImagePath.hpp"

namespace tools::hdiutil {
namespace {

struct ParseCase {
  std::vector<std::string> arguments;
  bool ok;
  std::string errorPart;  // a piece of the message on failure
};

class ArgumentTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ArgumentTable, AcceptsOrRejects) {
  const ParseCase& c = GetParam();
  auto command = parseArguments(c.arguments);
  // The error message is shown only when parsing failed; a successful parse streams an empty
  // string.
  ASSERT_EQ(command.ok(), c.ok) << (command ? "" : command.error().message);
  if (!c.ok) {
    EXPECT_NE(command.error().message.find(c.errorPart), std::string::npos)
        << command.error().message;
  }
}

// Options are checked per verb: -plist is taken by attach but refused by detach, and udifderez
// takes -xml but not -plist. "-size" without a value, a repeated option and a second image operand
// each fail with their own message.
INSTANTIATE_TEST_SUITE_P(
    Verbs, ArgumentTable,
    ::testing::Values(
        // The vectors the application's runner builds.
        ParseCase{{"attach", "file:///tmp/a.img", "-plist"}, true, ""},
        ParseCase{{"attach", "file:///tmp/a.img", "-plist", "-stdinpass"}, true, ""},
        ParseCase{{"create", "-a", "-plist"}, false, "unknown option \"-a\""},
        ParseCase{{"create", "-srcfolder", "file:///src/", "-volname", "V", "-plist",
                   "-puppetstrings", "-encryption", "file:///tmp/out.img", "-stdinpass"},
                  true,
                  ""},
        ParseCase{{"detach", "/dev/loop4", "-force"}, true, ""},
        ParseCase{{"isencrypted", "file:///tmp/a.img", "-plist"}, true, ""},
        ParseCase{{"imageinfo", "file:///tmp/a.img", "-plist"}, true, ""},
        ParseCase{{"udifderez", "-xml", "file:///tmp/a.img"}, true, ""},
        // Faults.
        ParseCase{{}, false, "usage"}, ParseCase{{"mount", "x"}, false, "unknown verb \"mount\""},
        ParseCase{{"attach"}, false, "missing the image"},
        ParseCase{{"attach", "a.img", "b.img"}, false, "too many"},
        ParseCase{{"detach", "/dev/loop4", "-plist"}, false, "unknown option"},
        ParseCase{{"create", "out.img", "-size"}, false, "-size needs a value"},
        ParseCase{{"create", "out.img", "-size", "1m", "-size", "2m"}, false, "more than once"},
        ParseCase{{"udifderez", "-plist", "a.img"}, false, "unknown option"}));

TEST(Arguments, CollectsFlagsValuesAndOperandInAnyOrder) {
  auto command = parseArguments(
      {"create", "-size", "10m", "-plist", "-fs", "ExFAT", "out.img", "-puppetstrings"});
  ASSERT_TRUE(command.ok());
  EXPECT_EQ(command->verb, Verb::Create);
  EXPECT_EQ(command->operands, std::vector<std::string>{"out.img"});
  EXPECT_TRUE(command->has("-plist"));
  EXPECT_TRUE(command->has("-puppetstrings"));
  EXPECT_FALSE(command->has("-ov"));
  EXPECT_EQ(command->value("-size"), "10m");
  EXPECT_EQ(command->value("-fs"), "ExFAT");
  // value gives nullopt for an option that was not given, unlike the empty string a bare
  // -encryption yields below.
  EXPECT_FALSE(command->value("-volname").has_value());
}

TEST(Arguments, EncryptionTakesOnlyAnAlgorithmAsItsValue) {
  // The target follows "-encryption" directly: it must stay the operand.
  auto bare = parseArguments({"create", "-size", "1m", "-encryption", "file:///tmp/x.img"});
  ASSERT_TRUE(bare.ok());
  // A bare -encryption is present with an empty value, and the URL after it stays the operand.
  EXPECT_EQ(bare->value("-encryption"), "");
  EXPECT_EQ(bare->operands, std::vector<std::string>{"file:///tmp/x.img"});

  auto named = parseArguments({"create", "-encryption", "AES-256", "x.img"});
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->value("-encryption"), "AES-256");
  EXPECT_EQ(named->operands, std::vector<std::string>{"x.img"});
}

// Plain paths pass through unchanged, relative ones included. File URLs are percent-decoded, so
// %20 becomes a space, and may name localhost as their host. Other schemes, a bad escape such as
// %zz and the empty string are rejected.
TEST(ImagePath, TakesPathsAndFileUrls) {
  struct Case {
    std::string argument;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"/tmp/a.img", "/tmp/a.img"},
      {"relative/a.img", "relative/a.img"},
      {"file:///tmp/with%20space.img", "/tmp/with space.img"},
      {"file://localhost/tmp/a.img", "/tmp/a.img"},
      {"http://example.org/a.img", std::nullopt},
      {"file:///tmp/%zz.img", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto path = pathFromArgument(c.argument);
    ASSERT_EQ(path.ok(), c.path.has_value()) << c.argument;
    if (c.path) {
      EXPECT_EQ(path->string(), *c.path) << c.argument;
    }
  }
}

}  // namespace
}  // namespace tools::hdiutil
