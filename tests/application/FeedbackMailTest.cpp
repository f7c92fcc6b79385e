// The feedback mail as a whole: what the application writes to "ntfs.log"
// and what it hands to the desktop's mail program (recipient, subject, body
// and the attached log), from the feedback question's first button, with an
// empty log and with a log and folder names full of characters that a
// mailto URL, a shell or a file name would have to escape. The mail program
// is a stand-in xdg-email on PATH that writes its arguments, each ended by a
// NUL byte, to a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/disks/Diagnostics.hpp"
#include "app/ui/feedback/FeedbackViewController.hpp"
#include "app/ui/utils/QWUtils.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "tests/application/AppTestEnvironment.hpp"
#include "tests/support/EnvironmentGuard.hpp"

namespace {

namespace fs = std::filesystem;
namespace diagnostics = app::disks::diagnostics;

constexpr const char* kMailbox = "support@example.org";
constexpr const char* kApp = "com.velto.mac.utility.website.ntfs";

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class FeedbackMailTest : public apptest::AppTest {
 protected:
  FeedbackMailTest() {
    useBundle({{"SUPPORT_MAILBOX", kMailbox}});
    const fs::path bin = dir / "bin";
    const fs::path args = dir / "args";
    uitest::writeFile(bin / "xdg-email",
                      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                          args.string() + ".tmp' && mv '" + args.string() + ".tmp' '" +
                          args.string() + "'\n");
    fs::permissions(bin / "xdg-email", fs::perms::owner_all);
    environment.set("PATH", bin.string() + ":/usr/bin:/bin");
    useRuntimeFolder(dir / "runtime");
  }

  ~FeedbackMailTest() override { FeedbackViewController::shared().close(); }

  // The user's runtime folder, where the log's private folder is made.
  void useRuntimeFolder(const fs::path& folder) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    environment.set("XDG_RUNTIME_DIR", folder.string());
    runtime = folder;
  }

  // The arguments the mail program was started with.
  std::vector<std::string> mailArguments() {
    const fs::path args = dir / "args";
    EXPECT_TRUE(uitest::runUntil([&] { return fs::exists(args); }))
        << "the mail program was not started";
    std::vector<std::string> out;
    const std::string text = readWhole(args);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
      out.push_back(text.substr(start, end - start));
    return out;
  }

  // What the mail body begins with.
  static std::string header() {
    return "Feedback: \n\n\n------------------------------\nApp Version: " + QWUtils::appVersion() +
           "\nSystem Version: " +
           platform::foundation::ProcessInfo::operatingSystemVersionString() +
           "\nRegion: " + QWUtils::regionCode() + "\n\n";
  }

  // Checks the whole mail for the log as it is now, and that the attached
  // file holds that log in a folder only this user can enter.
  void expectMailWithLog() {
    const std::string log = diagnostics::diagnosticLog();
    const fs::path attached = runtime / kApp / "ntfs.log";
    EXPECT_EQ(mailArguments(),
              (std::vector<std::string>{"--utf8", "--subject", "Feedback of Vantrel", "--body",
                                        header() + log, "--attach", attached.string(), kMailbox}));
    EXPECT_EQ(readWhole(attached), log);
    struct stat info {};
    ASSERT_EQ(::lstat(attached.parent_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_FALSE(fs::exists(attached.string() + ".new"));
    EXPECT_FALSE(FeedbackViewController::shared().isVisible()) << "the form opened as well";
  }

  quellon::testsupport::EnvironmentGuard environment;
  fs::path runtime;
};

// The feedback question's first button: the disk list joins the log, and
// the mail carries it as body and as "ntfs.log".
TEST_F(FeedbackMailTest, TheFirstButtonMailsTheLogWithTheDiskList) {
  diagnostics::insertDiskInfo("Visuable Disk - {DAMediaBSDName = loop7p1}");
  diagnostics::appendToDiagnosticLog("\n\nKernel Message: \nntfs-3g: volume is hibernated\n");
  alerts->expect(platform::foundation::Bundle::mainBundle()->localizedString("Alert.Feedback.Msg"),
                 appkit::kAlertFirstButtonReturn);
  QWUtils::showFeedbackAlert();
  const std::string log = diagnostics::diagnosticLog();
  EXPECT_NE(log.find("Kernel Message: \nntfs-3g: volume is hibernated\n"), std::string::npos);
  EXPECT_NE(log.find("\n\nDisks Info: \nVisuable Disk - {DAMediaBSDName = loop7p1}"),
            std::string::npos)
      << log;
  expectMailWithLog();
}

// Nothing logged yet (ctest runs each case in a process of its own): the body
// is the header alone and the attached log is empty.
TEST_F(FeedbackMailTest, AnEmptyLogSendsTheHeaderAndAnEmptyAttachment) {
  ASSERT_EQ(diagnostics::diagnosticLog(), "") << "run this case in a process of its own";
  QWUtils::sendFeedbackMail();
  expectMailWithLog();
  EXPECT_EQ(fs::file_size(runtime / kApp / "ntfs.log"), 0u);
}

// Characters that a mailto URL, a shell or a file name would have to escape
// arrive as they are, in the body, in the attached log and in its path, and
// the log replaces an older one.
TEST_F(FeedbackMailTest, CharactersThatNeedEscapingArriveAsTheyAre) {
  useRuntimeFolder(dir / "run time #1 %20 & 'q' ?x=y");
  fs::create_directories(runtime / kApp);
  fs::permissions(runtime / kApp, fs::perms::owner_all);
  uitest::writeFile(runtime / kApp / "ntfs.log", "an older log that is much longer than the new");
  diagnostics::appendToDiagnosticLog(
      "\n\nKernel Message: \nsubject=x&body=y?cc=z#frag %20 %0A %% +plus\n"
      "\"double\" 'single' $(touch pwned) `id` \\back\\slash\r\n\ttab <a>|b;c\n"
      "\xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 mailto:a@b.c?subject=other\n");
  QWUtils::sendFeedbackMail();
  expectMailWithLog();
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

// A mail that cannot be composed (no mail program, or no mailbox) falls
// back to the feedback form only where the feedback service is configured;
// without it, a missing mail program is told with the mailbox to write to.
TEST_F(FeedbackMailTest, WithoutAMailProgramOnlyAConfiguredPathIsOffered) {
  struct Case {
    const char* what;
    bool mailProgram;
    bool mailbox;
    bool service;
    bool form;          // the form opens
    bool mailboxAlert;  // the alert names the mailbox
  };
  const Case cases[] = {
      {"no mail program, service", false, true, true, true, false},
      {"no mailbox, service", true, false, true, true, false},
      {"no mail program, no service", false, true, false, false, true},
      {"no mailbox, no service", true, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    environment.set("PATH", c.mailProgram ? (dir / "bin").string() + ":/usr/bin:/bin"
                                          : (dir / "empty").string());
    std::map<std::string, std::string> info;
    std::vector<std::string> without;
    if (c.mailbox) {
      info["SUPPORT_MAILBOX"] = kMailbox;
    } else {
      without.push_back("SUPPORT_MAILBOX");
    }
    if (c.service) info["FEEDBACK_ENDPOINT_HOST"] = "feedback.example.org";
    useBundle(info, without);
    if (c.mailboxAlert) {
      std::string text = platform::foundation::Bundle::mainBundle()->localizedString(
          "Alert.Feedback.NoMailProgram");
      ASSERT_NE(text.find("%@"), std::string::npos) << text;
      alerts->expect(text.replace(text.find("%@"), 2, kMailbox));
    }
    const auto before = alerts->shown().size();
    QWUtils::sendFeedbackMail();
    EXPECT_EQ(FeedbackViewController::shared().isVisible(), c.form);
    EXPECT_EQ(alerts->shown().size(), before + (c.mailboxAlert ? 1u : 0u));
    EXPECT_TRUE(alerts->pending().empty());
    FeedbackViewController::shared().close();
  }
  // Given time to start, a mail program would have written by now.
  EXPECT_FALSE(uitest::runUntil([&] { return fs::exists(dir / "args"); }, std::chrono::seconds(1)));
}

}  // namespace
