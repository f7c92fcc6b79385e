/*
 * Table-driven checks of applyReplyRule, which turns a helper's captured output and exit status
 * into either success text or a PrivilegedDiskOperationError. Each Case names a rule, the output
 * and the status, and then either the expected success text or the expected error kind and carried
 * output. The loop runs every row under SCOPED_TRACE, so a failing expectation names its row.
 */
#include "app/helperclient/HelperReplyRules.hpp"

#include <gtest/gtest.h>

using namespace app::helperclient;

namespace {

using Kind = PrivilegedDiskOperationError::Kind;

struct Case {
  const char* name;
  HelperReplyRule rule;
  std::optional<std::string> output;
  std::int32_t status;
  std::optional<std::string> success;  // set: expected success text
  // These defaults matter only when success is empty: a row that gives no kind expects
  // CommandFaileWithError, and a row that gives no failureOutput expects an error that carries no
  // output, as the NOFullDiskAccess rows do.
  Kind kind = Kind::CommandFaileWithError;
  std::optional<std::string> failureOutput = std::nullopt;
};

const std::string kNotPermitted = "ntfsfix: /dev/loop3: Operation not permitted";
const std::string kShouting = "OPERATION NOT PERMITTED";

TEST(ReplyRules, Table) {
  const auto check = HelperReplyRule::check;
  const auto format = HelperReplyRule::format;
  // Status 0 succeeds whatever the text, and gives NA only when output is absent. Not-permitted
  // text in any case maps to NOFullDiskAccess at status 1 for both rules, but at 71 only for
  // format. Every other status fails and carries the output.
  const Case cases[] = {
      {"check 0 with output", check, "Volume is clean", 0, "Volume is clean"},
      {"check 0 without output gives NA", check, std::nullopt, 0, "NA"},
      {"format 0 without output gives NA", format, std::nullopt, 0, "NA"},
      {"check 0 with empty output keeps it", check, "", 0, ""},
      {"check 0 with not-permitted text still succeeds", check, kNotPermitted, 0, kNotPermitted},
      {"check 1 not permitted", check, kNotPermitted, 1, std::nullopt, Kind::NOFullDiskAccess},
      {"check 1 not permitted upper case", check, kShouting, 1, std::nullopt,
       Kind::NOFullDiskAccess},
      {"format 1 not permitted", format, kNotPermitted, 1, std::nullopt, Kind::NOFullDiskAccess},
      {"check 1 other output", check, "bad sector", 1, std::nullopt, Kind::CommandFaileWithError,
       "bad sector"},
      {"check 1 without output", check, std::nullopt, 1, std::nullopt, Kind::CommandFaileWithError,
       std::nullopt},
      {"format 71 not permitted", format, kShouting, 71, std::nullopt, Kind::NOFullDiskAccess},
      {"check 71 not permitted is a plain failure", check, kNotPermitted, 71, std::nullopt,
       Kind::CommandFaileWithError, kNotPermitted},
      {"format 71 without output", format, std::nullopt, 71, std::nullopt,
       Kind::CommandFaileWithError, std::nullopt},
      {"format 2 not permitted is a plain failure", format, kNotPermitted, 2, std::nullopt,
       Kind::CommandFaileWithError, kNotPermitted},
      {"check -1 without output", check, std::nullopt, -1, std::nullopt,
       Kind::CommandFaileWithError, std::nullopt},
      {"format 127 with output", format, "not found", 127, std::nullopt,
       Kind::CommandFaileWithError, "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = applyReplyRule(c.rule, c.output, c.status);
    if (c.success) {
      // ASSERT stops the row here, so value() is never read from a failed result.
      ASSERT_TRUE(result.ok());
      EXPECT_EQ(result.value(), *c.success);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind(), c.kind);
      EXPECT_EQ(result.error().output(), c.failureOutput);
    }
  }
}

}  // namespace
