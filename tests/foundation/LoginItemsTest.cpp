/*
 * Tests login items: enabling one of the main bundle's login items writes an autostart .desktop
 * file under $XDG_CONFIG_HOME/autostart whose Exec line runs the item's executable, and disabling
 * removes it. The fixture builds a main bundle holding one login item in a folder whose name needs
 * quoting, installs it as the main bundle and points XDG_CONFIG_HOME into the test folder;
 * TearDown restores both. The tests check Exec escaping, the file mode, replacement without
 * leftover files, and refusal of unknown or malformed identifiers and of an autostart path that is
 * a file. desktopEntryExecArgument is tested on its own cases.
 */
#include "platform/foundation/LoginItems.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/foundation/Bundle.hpp"
#include "platform/plist/File.hpp"
#include "tests/foundation/TestDir.hpp"

namespace fs = std::filesystem;
namespace foundation = platform::foundation;
namespace plist = platform::plist;

namespace {

// The identifier of the fixture's one login item, also used as the entry's file name.
constexpr const char* kLoginItemId = "com.example.app-LoginItem";

// A main bundle (in a folder whose name needs quoting) holding one login item,
// and XDG_CONFIG_HOME pointing into the test folder.
class LoginItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name holds a space, $, double quotes and %, so the Exec line below must escape
    // each of them.
    app = dir / "My $Apps \"100%\"" / "Main.app";
    fs::path item = app / "Contents" / "Library" / "LoginItems" / "Item.app";
    fs::create_directories(item / "Contents" / "MacOS");
    fs::create_directories(app / "Contents" / "MacOS");
    ASSERT_TRUE(plist::writeFile(item / "Contents" / "Info.plist",
                                 plist::Dictionary{{"CFBundleIdentifier", kLoginItemId},
                                                   {"CFBundleExecutable", "Item"}})
                    .ok());
    auto bundle = foundation::Bundle::open(app);
    ASSERT_TRUE(bundle.ok());
    // The item is found through the main bundle installed here; TearDown sets it back to null.
    foundation::Bundle::setMainBundle(bundle.value());
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The old value is kept, if there was one, so TearDown can restore it or else unset the
    // variable.
    if (old) savedConfigHome = old;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  }
  void TearDown() override {
    foundation::Bundle::setMainBundle(nullptr);
    if (savedConfigHome)
      ::setenv("XDG_CONFIG_HOME", savedConfigHome->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }
  fs::path entry() const {
    // The entry is expected at config/autostart/<id>.desktop.
    return dir / "config" / "autostart" / (std::string(kLoginItemId) + ".desktop");
  }
  std::string read(const fs::path& path) const {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TestDir dir;
  fs::path app;
  std::optional<std::string> savedConfigHome;
};

}  // namespace

TEST_F(LoginItemsTest, EnableWritesAnAutostartEntryAndDisableRemovesIt) {
  ASSERT_TRUE(foundation::setLoginItemEnabled(kLoginItemId, true));
  std::string text = read(entry());
  fs::path program = app / "Contents/Library/LoginItems/Item.app/Contents/MacOS/Item";
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
  // Quoted, with ", $ and \ escaped (then the backslashes doubled), % doubled.
  std::string path = program.string();
  std::string expected;
  for (char c : path) {
    // So the folder part $Apps must appear as \\$Apps, and "100%" as \\"100%%\\".
    if (c == '"' || c == '$') expected += "\\\\";
    expected += c == '%' ? std::string("%%") : std::string(1, c);
  }
  EXPECT_NE(text.find("\nExec=\"" + expected + "\"\n"), std::string::npos) << text;
  struct stat facts {};
  ASSERT_EQ(::stat(entry().c_str(), &facts), 0);
  // Masks off the file type and keeps only the permission bits, which must be rw-r--r--.
  EXPECT_EQ(facts.st_mode & 0777, 0644u);
  // Enabling again replaces the file; no temporary file is left beside it.
  ASSERT_TRUE(foundation::setLoginItemEnabled(kLoginItemId, true));
  // After the second enable, the autostart folder holds exactly one file.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()),
            1);

  EXPECT_TRUE(foundation::setLoginItemEnabled(kLoginItemId, false));
  EXPECT_FALSE(fs::exists(entry()));
  // Disabling an item whose entry is already gone still reports success.
  EXPECT_TRUE(foundation::setLoginItemEnabled(kLoginItemId, false));
}

TEST_F(LoginItemsTest, RefusesUnknownItemsBadNamesAndUnwritableFolders) {
  EXPECT_FALSE(foundation::setLoginItemEnabled("com.example.other", true));
  // Empty names, names with a slash or .., a leading dot, a space or a newline are refused for
  // both enable and disable, and no file is written: config is never created.
  for (const char* bad : {"", "../evil", "a/b", ".hidden", "x y", "x\nExec=sh"}) {
    EXPECT_FALSE(foundation::setLoginItemEnabled(bad, true)) << bad;
    EXPECT_FALSE(foundation::setLoginItemEnabled(bad, false)) << bad;
  }
  EXPECT_FALSE(fs::exists(dir / "config"));
  // The autostart folder cannot be made: a file stands in its place.
  fs::create_directories(dir / "config");
  // A plain file at the autostart path keeps the folder from being made, so enable reports
  // failure.
  std::ofstream(dir / "config" / "autostart") << "not a folder";
  EXPECT_FALSE(foundation::setLoginItemEnabled(kLoginItemId, true));
}

TEST(DesktopEntryExec, QuotesAndEscapesOneArgument) {
  struct Case {
    const char* argument;
    const char* expected;
  } cases[] = {
      {"/usr/bin/x", "\"/usr/bin/x\""}, {"/a b/c", "\"/a b/c\""},     {"/a\"b", "\"/a\\\\\"b\""},
      {"/a`b$c", "\"/a\\\\`b\\\\$c\""}, {"/a\\b", "\"/a\\\\\\\\b\""}, {"/50%", "\"/50%%\""},
      {"/a\nb", "\"/a\\nb\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(foundation::desktopEntryExecArgument(c.argument), c.expected) << c.argument;
  }
}
