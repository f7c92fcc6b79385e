/*
 * Tests a settings store that keeps its values as an XML property list named defaults.plist in a
 * given directory. Values set through the setters live in memory and reach the file on synchronize
 * or when the object ends, and a new instance on the same directory reads them back. Loading has
 * three outcomes. An absent file is no failure. Corrupt content is moved aside to a
 * defaults.plist.corrupt-* backup and the store starts empty but still saves. An unreadable file
 * is reported, left as it is, and saving is switched off so synchronize fails. The typed readers,
 * the directory lookup and use from several threads are covered too.
 */
#include "platform/foundation/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/plist/File.hpp"
#include "tests/foundation/TestDir.hpp"
#include "tests/support/EnvironmentGuard.hpp"

namespace fs = std::filesystem;
using platform::foundation::UserDefaults;
namespace plist = platform::plist;

namespace {

// Reads the file in binary mode through its stream buffer, so the result compares byte for byte
// with what a test wrote.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(UserDefaults, ValuesSurviveARestart) {
  TestDir dir;
  {
    // The inner scope ends this instance before a second one opens the same directory, so the
    // second sees only what reached the file.
    UserDefaults defaults(dir.path());
    EXPECT_FALSE(defaults.objectForKey("UUID").has_value());
    defaults.setObject("UUID", plist::Value("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    defaults.setBool("IgnoreHibernateFile", false);
    defaults.setInteger("NSStatusItem Preferred Position Item-0", 300);
    defaults.setBool("Gone", true);
    // Setting and then removing "Gone" checks that a removal is saved too. Only UUID,
    // IgnoreHibernateFile and the position item remain, hence the size of 3 below.
    defaults.removeObject("Gone");
    ASSERT_TRUE(defaults.synchronize().ok());
  }
  UserDefaults again(dir.path());
  EXPECT_FALSE(again.loadError().has_value());
  EXPECT_EQ(again.stringForKey("UUID"), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  ASSERT_TRUE(again.objectForKey("IgnoreHibernateFile").has_value());
  // A stored false must come back as a present value rather than as absence, so presence is
  // asserted before the boolean is read.
  EXPECT_EQ(again.objectForKey("IgnoreHibernateFile")->boolean(), false);
  EXPECT_EQ(again.integerForKey("NSStatusItem Preferred Position Item-0"), 300);
  EXPECT_FALSE(again.objectForKey("Gone").has_value());
  EXPECT_EQ(again.dictionaryRepresentation().size(), 3u);
  // The file is an ordinary XML property list.
  EXPECT_NE(readAll(dir / "defaults.plist").find("<?xml"), std::string::npos);
}

// Changes made without synchronize are not lost when the settings object ends.
TEST(UserDefaults, UnsynchronisedChangesAreWrittenAtTheEnd) {
  TestDir dir;
  { UserDefaults(dir.path()).setInteger("count", 7); }
  // The temporary in the braces above ended without synchronize; reading 7 through a second
  // temporary shows that pending changes are written when the object is destroyed.
  EXPECT_EQ(UserDefaults(dir.path()).integerForKey("count"), 7);
}

TEST(UserDefaults, CorruptFileIsKeptAsideAndSettingsStartEmpty) {
  // Three kinds of damage must be handled alike: bytes that are no property list at all, a valid
  // list whose top level is an array, and XML cut off inside a dictionary.
  const std::string cases[] = {
      "this is not a property list \x01\x02",
      // A well-formed list whose top level is no dictionary.
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>"
      "<string>x</string></array></plist>\n",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>",  // cut short
  };
  for (const auto& content : cases) {
    SCOPED_TRACE(content);
    TestDir dir;
    std::ofstream(dir / "defaults.plist", std::ios::binary) << content;
    UserDefaults defaults(dir.path());
    ASSERT_TRUE(defaults.loadError().has_value());
    // A corrupt file gives a message containing "corrupt" and LoadFailure::Corrupt, yet
    // savesChanges stays true because the damaged file has been moved out of the way.
    EXPECT_NE(defaults.loadError()->message.find("corrupt"), std::string::npos);
    EXPECT_EQ(defaults.loadFailure(), UserDefaults::LoadFailure::Corrupt);
    EXPECT_TRUE(defaults.savesChanges());
    EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
    auto backup = defaults.corruptBackupPath();
    ASSERT_TRUE(backup.has_value());
    EXPECT_EQ(backup->parent_path(), dir.path());
    // rfind with start position 0 is a prefix test: the backup's name must begin with
    // "defaults.plist.corrupt-", and it must sit in the same directory.
    EXPECT_EQ(backup->filename().string().rfind("defaults.plist.corrupt-", 0), 0u);
    EXPECT_EQ(readAll(*backup), content);

    // New settings go to a fresh file; the backup stays as it was.
    defaults.setBool("LaunchAtSystemLogin", false);
    // Saving writes a new defaults.plist; the backup must still hold the original bytes, and a
    // fresh instance must load the new file without error.
    ASSERT_TRUE(defaults.synchronize().ok());
    EXPECT_EQ(readAll(*backup), content);
    UserDefaults reread(dir.path());
    EXPECT_FALSE(reread.loadError().has_value());
    EXPECT_EQ(reread.objectForKey("LaunchAtSystemLogin")->boolean(), false);
  }
}

// A file this program cannot read is that error, not a damaged file: it is
// reported as unreadable, stays where it is, and nothing is written over it.
TEST(UserDefaults, UnreadableFileIsReportedAndLeftInPlace) {
  // Each case builds an obstacle at the settings path with make; reason is a piece of text that
  // loadFailureReason must contain.
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> make;
    const char* reason;  // part of the reason given
  };
  std::vector<Case> cases = {
      {"a folder in its place", [](const fs::path& file) { fs::create_directory(file); },
       "not a regular file"},
      {"a named pipe in its place",
       [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "not a regular file"},
      // Reading the start of a process's own memory fails with an I/O error.
      {"an I/O error", [](const fs::path& file) { fs::create_symlink("/proc/self/mem", file); },
       "Input/output error"},
      {"a symbolic-link loop", [](const fs::path& file) { fs::create_symlink(file, file); },
       "symbolic links"},
  };
  // The permission case is added only when not running as root.
  if (::geteuid() != 0) {
    // Root reads any file, whatever its mode.
    cases.push_back({"no permission to read",
                     [](const fs::path& file) {
                       std::ofstream(file) << "<plist version=\"1.0\"><dict/></plist>";
                       // Clearing every mode bit makes opening the file for reading fail, giving
                       // "Permission denied".
                       fs::permissions(file, fs::perms::none);
                     },
                     "Permission denied"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir dir;
    const fs::path file = dir / "defaults.plist";
    c.make(file);
    // symlink_status does not follow links, so the type recorded here is that of the folder, pipe
    // or link itself. It is compared at the end to show the entry was not replaced.
    const auto kind = fs::symlink_status(file).type();
    UserDefaults defaults(dir.path());
    EXPECT_EQ(defaults.loadFailure(), UserDefaults::LoadFailure::Unreadable);
    ASSERT_TRUE(defaults.loadFailureReason().has_value());
    EXPECT_NE(defaults.loadFailureReason()->find(c.reason), std::string::npos)
        << *defaults.loadFailureReason();
    ASSERT_TRUE(defaults.loadError().has_value());
    // The load error must not call the file corrupt, and no backup path is given; this is what
    // separates this outcome from the corrupt one.
    EXPECT_EQ(defaults.loadError()->message.find("corrupt"), std::string::npos);
    EXPECT_FALSE(defaults.corruptBackupPath().has_value());
    EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
    // Nothing set aside, nothing written over the file.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename(), "defaults.plist");
    }
    // With savesChanges false, setBool is still accepted, but synchronize fails and the entry
    // keeps its type.
    EXPECT_FALSE(defaults.savesChanges());
    defaults.setBool("LaunchAtSystemLogin", false);
    EXPECT_FALSE(defaults.synchronize().ok());
    EXPECT_EQ(fs::symlink_status(file).type(), kind);
  }
}

// A missing file counts as an empty store: no failure, no error, saving enabled. The first
// synchronize creates the file, which a second instance then loads without failure.
TEST(UserDefaults, AbsentOrWholeFileIsNoFailure) {
  TestDir dir;
  UserDefaults absent(dir.path());
  EXPECT_FALSE(absent.loadFailure().has_value());
  EXPECT_FALSE(absent.loadError().has_value());
  EXPECT_TRUE(absent.savesChanges());
  absent.setInteger("count", 1);
  ASSERT_TRUE(absent.synchronize().ok());
  UserDefaults whole(dir.path());
  EXPECT_FALSE(whole.loadFailure().has_value());
  EXPECT_EQ(whole.integerForKey("count"), 1);
}

// Each row gives a stored value and what boolForKey, integerForKey and stringForKey must return.
// For example, 2.75 reads as integer 2 and as true. "YES" and "true" read as true but as integer
// 0. "  007" skips the leading spaces and reads as 7. An array reads as false, 0 and no string.
// Only string values give a string.
TEST(UserDefaults, TypedReadersConvertAsThePlatformDoes) {
  struct Case {
    plist::Value value;
    bool asBool;
    std::int64_t asInteger;
    std::optional<std::string> asString;
  };
  const Case cases[] = {
      {plist::Value(true), true, 1, std::nullopt},
      {plist::Value(false), false, 0, std::nullopt},
      {plist::Value(42), true, 42, std::nullopt},
      {plist::Value(0), false, 0, std::nullopt},
      {plist::Value(2.75), true, 2, std::nullopt},
      {plist::Value("YES"), true, 0, "YES"},
      {plist::Value("true"), true, 0, "true"},
      {plist::Value("no"), false, 0, "no"},
      {plist::Value("17"), true, 17, "17"},
      {plist::Value("-5"), true, -5, "-5"},
      {plist::Value("  007"), true, 7, "  007"},
      {plist::Value("0"), false, 0, "0"},
      {plist::Value(plist::Array{plist::Value(1)}), false, 0, std::nullopt},
  };
  TestDir dir;
  UserDefaults defaults(dir.path());
  // Every case overwrites the same key "k", so each read sees only that case's value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.description());
    defaults.setObject("k", c.value);
    EXPECT_EQ(defaults.boolForKey("k"), c.asBool);
    EXPECT_EQ(defaults.integerForKey("k"), c.asInteger);
    EXPECT_EQ(defaults.stringForKey("k"), c.asString);
  }
  // An absent key reads as false, 0 and nullopt.
  EXPECT_FALSE(defaults.boolForKey("absent"));
  EXPECT_EQ(defaults.integerForKey("absent"), 0);
  EXPECT_EQ(defaults.stringForKey("absent"), std::nullopt);
}

// An absolute XDG_CONFIG_HOME becomes the parent of the identifier's directory. A relative one is
// ignored, and the fallback is an absolute path whose parent is named .config.
TEST(UserDefaults, LocationFollowsXdgConfigHomeAndRejectsOddIdentifiers) {
  TestDir dir;
  quellon::testsupport::EnvironmentGuard environment;
  environment.set("XDG_CONFIG_HOME", dir.path().string());
  auto path = UserDefaults::directoryForBundleIdentifier("com.example.app");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(path.value(), dir.path() / "com.example.app");
  environment.set("XDG_CONFIG_HOME", "relative/dir");  // not absolute: ignored
  auto fallback = UserDefaults::directoryForBundleIdentifier("com.example.app");
  ASSERT_TRUE(fallback.ok());
  EXPECT_TRUE(fallback->is_absolute());
  EXPECT_EQ(fallback->parent_path().filename(), ".config");
  // Each of these is empty, a dot component or holds a slash, so none names a single entry
  // directly under the config directory; all must be rejected.
  for (const char* bad : {"", ".", "..", "../escape", "a/b"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(UserDefaults::directoryForBundleIdentifier(bad).ok());
  }
}

// Four threads each set 200 distinct keys, 800 in all. Each thread also reads and synchronizes
// when i is 0, 50, 100 and 150. After the joins and a final synchronize, a reread must hold all
// 800 keys.
TEST(UserDefaults, ConcurrentWritersAndReadersKeepEveryValue) {
  TestDir dir;
  UserDefaults defaults(dir.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // defaults is captured by reference; this holds because every thread is joined before defaults
    // goes out of scope.
    threads.emplace_back([&defaults, t] {
      for (int i = 0; i < 200; ++i) {
        defaults.setInteger("t" + std::to_string(t) + "-" + std::to_string(i), i);
        (void)defaults.integerForKey("t0-0");
        if (i % 50 == 0) {
          EXPECT_TRUE(defaults.synchronize().ok());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(defaults.synchronize().ok());
  UserDefaults reread(dir.path());
  EXPECT_EQ(reread.dictionaryRepresentation().size(), 800u);
  EXPECT_EQ(reread.integerForKey("t3-199"), 199);
}
