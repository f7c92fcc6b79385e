/*
 * Tests composeMail and canComposeMail against a fake xdg-email placed on PATH. The fake records
 * its arguments, which shows the exact argument order. It also shows that shell syntax in the body
 * is passed through as text, and that refused mails never start the program.
 */
#include "platform/appkit/MailComposer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/ui_support/UiTest.hpp"

namespace fs = std::filesystem;

namespace {

// PATH holds only a folder with a stand-in xdg-email that writes its
// arguments, one a line, to a file.
class MailComposerTest : public ::testing::Test {
 protected:
  // The old PATH is saved, with an empty string if it was unset, so that TearDown can restore it.
  void SetUp() override {
    const char* old = std::getenv("PATH");
    savedPath = old ? old : "";
    fs::path bin = dir / "bin";
    // The script writes to args.tmp and then renames it to args. args therefore appears only once
    // it is complete, and arguments() can safely read it as soon as it exists.
    uitest::writeFile(bin / "xdg-email",
                      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                          (dir / "args.tmp").string() + "' && mv '" + (dir / "args.tmp").string() +
                          "' '" + (dir / "args").string() + "'\n");
    // Owner read, write and execute, so the script can run.
    fs::permissions(bin / "xdg-email", fs::perms::owner_all);
    ::setenv("PATH", ("relative:" + bin.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", savedPath.c_str(), 1); }

  // Waits through the event loop until the script has written args, then returns its lines in
  // order.
  std::vector<std::string> arguments() {
    EXPECT_TRUE(uitest::runUntil([&] { return fs::exists(dir / "args"); }));
    std::ifstream in(dir / "args");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  uitest::TempDir dir;
  std::string savedPath;
};

}  // namespace

// The body's "$(rm -rf /)" must arrive as one literal argument. The expected order is --utf8, the
// subject, the body, the attachments, and then the recipients last.
TEST_F(MailComposerTest, PassesRecipientsSubjectBodyAndAttachment) {
  uitest::writeFile(dir / "log.txt", "log");
  ASSERT_TRUE(appkit::canComposeMail());
  appkit::Mail mail{
      {"support@example.org", "b@example.org"}, "Feedback", "Body; $(rm -rf /)", {dir / "log.txt"}};
  ASSERT_TRUE(appkit::composeMail(mail));
  EXPECT_EQ(arguments(),
            (std::vector<std::string>{"--utf8", "--subject", "Feedback", "--body",
                                      "Body; $(rm -rf /)", "--attach", (dir / "log.txt").string(),
                                      "support@example.org", "b@example.org"}));
}

// An option-like recipient, one with a space and one without an @ are each refused as "no mail
// address". A missing attachment file is refused as "no attachment".
TEST_F(MailComposerTest, RefusesOptionLikeRecipientsAndMissingAttachments) {
  struct Case {
    appkit::Mail mail;
    const char* said;
  } cases[] = {
      {{{"--attach=/etc/shadow"}, "s", "b", {}}, "no mail address"},
      {{{"a@b c"}, "s", "b", {}}, "no mail address"},
      {{{"nobody"}, "s", "b", {}}, "no mail address"},
      {{{"a@example.org"}, "s", "b", {dir / "missing.txt"}}, "no attachment"},
  };
  for (const auto& c : cases) {
    uitest::ConsoleCapture console;
    EXPECT_FALSE(appkit::composeMail(c.mail)) << c.said;
    EXPECT_TRUE(console.contains(c.said));
  }
  // No args file means the script never ran for any refused case.
  EXPECT_FALSE(fs::exists(dir / "args"));
}

// PATH points at a folder that was never created, so no xdg-email can be found.
TEST_F(MailComposerTest, UnavailableWithoutXdgEmail) {
  ::setenv("PATH", (dir / "empty").c_str(), 1);
  EXPECT_FALSE(appkit::canComposeMail());
  uitest::ConsoleCapture console;
  EXPECT_FALSE(appkit::composeMail(appkit::Mail{{"a@example.org"}, "s", "b", {}}));
  EXPECT_TRUE(console.contains("no mail program"));
}
