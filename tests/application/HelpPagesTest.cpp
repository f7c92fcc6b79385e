// The application's own help pages: what the bundle ships, how a setting or
// a link text becomes the address to open, and where the instructions that
// no other screen test covers lead.
#include "app/ui/utils/HelpPages.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/ui/fulldiskaccess/FullDiskAccessSettings.hpp"
#include "app/ui/fulldiskaccess/VLWindowWatcher.hpp"
#include "app/ui/utils/QWUtils.hpp"
#include "platform/appkit/Alert.hpp"
#include "platform/appkit/Workspace.hpp"
#include "platform/foundation/Bundle.hpp"
#include "quellon/BundleLayout.hpp"
#include "tests/application/AppTestEnvironment.hpp"

namespace {

namespace fs = std::filesystem;
using apptest::bundledPageUrl;

const char* const kPages[] = {"help/fuse-module.html", "help/disk-access.html",
                              "help/mount-failed.html", "help/other-ntfs-driver.html",
                              "help/signing-keys.html"};

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string titleOf(const std::string& html) {
  std::smatch match;
  if (!std::regex_search(html, match, std::regex("<title>([^<]*)</title>"))) return {};
  return match[1];
}

class HelpPagesTest : public apptest::AppTest {
 protected:
  HelpPagesTest() { useBundle({}); }
  fs::path resources() const { return bundlePath() / "Contents" / "Resources"; }
};

// Each page the application opens is in the built bundle: small plain HTML
// in English with a title and a heading, no scripts, nothing fetched from
// elsewhere, and its links to the other pages lead to pages that exist.
TEST(HelpPagesPackaged, PlainPagesWithATitleWhoseLinksResolve) {
  const fs::path help = fs::path(QUELLON_APP_BUNDLE_DIR) / "Contents" / "Resources" / "help";
  for (const char* page : kPages) {
    SCOPED_TRACE(page);
    const fs::path file = help / fs::path(page).filename();
    ASSERT_TRUE(fs::is_regular_file(file));
    const std::string html = readText(file);
    EXPECT_LT(html.size(), 16u * 1024u);
    EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_TRUE(titleOf(html).ends_with(" \u2014 Quellon help")) << titleOf(html);
    EXPECT_NE(html.find("<h1>"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    const std::regex reference("(href|src)=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference);
         it != std::sregex_iterator(); ++it) {
      const std::string target = (*it)[2];
      SCOPED_TRACE(target);
      EXPECT_EQ(target.find(':'), std::string::npos);  // no other site, no other scheme
      EXPECT_TRUE(fs::is_regular_file(help / target.substr(0, target.find('#'))));
    }
  }
}

TEST_F(HelpPagesTest, ASettingBecomesTheAddressToOpen) {
  std::ofstream(dir / "outside.html") << "<title>elsewhere</title>";
  fs::create_symlink(dir / "outside.html", resources() / "help" / "outside.html");
  struct Case {
    const char* name;
    std::string configured;
    std::string fallback;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"empty: the fallback page", "", "help/mount-failed.html",
       bundledPageUrl("help/mount-failed.html")},
      {"a bundled page", "help/disk-access.html", "help/mount-failed.html",
       bundledPageUrl("help/disk-access.html")},
      {"a bundled page and a place in it", "help/disk-access.html#apparmor", "",
       bundledPageUrl("help/disk-access.html") + "#apparmor"},
      {"an https page", "https://help.example.org/ntfs", "help/mount-failed.html",
       "https://help.example.org/ntfs"},
      {"empty without a fallback", "", "", std::nullopt},
      {"a page the bundle lacks", "help/missing.html", "", std::nullopt},
      {"a folder", "help", "", std::nullopt},
      {"up and out of the resources", "../Info.plist", "", std::nullopt},
      {"in and out again", "help/../../Info.plist", "", std::nullopt},
      {"a link out of the resources", "help/outside.html", "", std::nullopt},
      {"an absolute path", "/etc/passwd", "", std::nullopt},
      {"a file: URL", "file:///etc/passwd", "", std::nullopt},
      {"plain http", "http://help.example.org/ntfs", "", std::nullopt},
      {"https without a host", "https:///ntfs", "", std::nullopt},
      {"another scheme", "javascript:alert(1)", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(help_pages::url(c.configured, c.fallback), c.url);
  }
}

// The desktop is handed the bundle's HTML pages, and nothing else of it: any
// other file could be a program or a launcher that the desktop would run.
TEST_F(HelpPagesTest, TheDesktopGetsTheBundlesPagesOnly) {
  std::ofstream(dir / "outside.html") << "<title>elsewhere</title>";
  std::ofstream(resources() / "help" / "run.desktop") << "[Desktop Entry]\n";
  fs::create_symlink(dir / "outside.html", resources() / "help" / "outside.html");
  auto fileUrl = [](const fs::path& path) { return "file://" + path.string(); };
  struct Case {
    std::string url;
    bool opened;
  };
  const Case cases[] = {
      {bundledPageUrl("help/fuse-module.html"), true},
      {fileUrl(fs::canonical(resources() / "help" / "help.css")), false},
      {fileUrl(fs::canonical(resources() / "help" / "run.desktop")), false},
      {fileUrl(resources() / "help" / "outside.html"), false},
      {fileUrl(dir / "outside.html"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    appkit::testing::UrlRecorder desktop;
    EXPECT_EQ(appkit::openURL(c.url), c.opened);
    EXPECT_EQ(desktop.urls().size(), c.opened ? 1u : 0u);
  }
}

// The disk-access prompt watches for its page as a browser shows it: the
// window name it is built with is the page's own title.
TEST_F(HelpPagesTest, TheDiskAccessPromptWatchesForItsPagesTitle) {
  const auto name = fulldiskaccess_settings::windowName();
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, titleOf(readText(resources() / "help" / "disk-access.html")));
  EXPECT_EQ(fulldiskaccess_settings::helpUrl(), bundledPageUrl("help/disk-access.html"));
  EXPECT_TRUE(VLWindowWatcher::titleNames(*name + " \u2014 Mozilla Firefox", *name));
}

// The other-driver alert's button opens its page.
TEST_F(HelpPagesTest, TheOtherDriverAlertOpensItsPage) {
  alerts->expect(
      platform::foundation::Bundle::mainBundle()->localizedString("Alert.OtherNtfsKernal.Msg"),
      appkit::kAlertFirstButtonReturn);
  QWUtils::showOtherNTFSDriverAlert();
  EXPECT_EQ(urls.urls(), std::vector<std::string>{bundledPageUrl("help/other-ntfs-driver.html")});
}

}  // namespace
