/*
 * Tests foundation::Bundle against an application bundle that makeBundle builds in a temporary
 * folder. It checks reading Info.plist and its localised overrides, strings-table lookups with
 * their fallbacks, finding resources, and working out which bundle holds an executable path.
 * Resource and table lookups must yield nothing for names that lead out of the bundle;
 * outside.txt, placed beside the bundle, gives them a real file to miss. Also covered are open
 * failures, a bundle without Info.plist, replacing the process-wide main bundle, and a strings
 * table with one malformed line.
 */
#include "platform/foundation/Bundle.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/plist/File.hpp"
#include "tests/foundation/TestDir.hpp"

namespace fs = std::filesystem;
using platform::foundation::Bundle;
namespace plist = platform::plist;

namespace {

// A small application bundle laid out as the build lays out the real one.
fs::path makeBundle(const TestDir& dir) {
  fs::path app = dir / "Sample.app";
  fs::create_directories(app / "Contents" / "MacOS");
  fs::create_directories(app / "Contents" / "Resources" / "en.lproj");
  fs::create_directories(app / "Contents" / "Resources" / "images");
  // SOME_NUMBER is an integer, so lookups also show that values that are not strings keep their
  // type.
  plist::Dictionary info{
      {"CFBundleIdentifier", plist::Value("com.example.sample")},
      {"CFBundleExecutable", plist::Value("Sample")},
      {"CFBundleName", plist::Value("Sample")},
      {"CFBundleDisplayName", plist::Value("Sample App")},
      {"SOME_NUMBER", plist::Value(12)},
  };
  EXPECT_TRUE(plist::writeFile(app / "Contents" / "Info.plist", plist::Value(info)).ok());
  // The default table: it has a comment line, escaped quotes and newline, and an empty value.
  std::ofstream(app / "Contents" / "Resources" / "en.lproj" / "Localizable.strings")
      << "/* Errors */\n"
         "\"PrivilegedDiskOperationError.SystemDiskError\" = \"The system disk cannot be "
         "changed.\";\n"
         "\"Quoted\" = \"Say \\\"hi\\\"\\nthen go\";\n"
         "\"Empty\" = \"\";\n";
  // Overrides CFBundleDisplayName, so the localised lookups below return "Localised Sample"
  // instead of the raw "Sample App".
  std::ofstream(app / "Contents" / "Resources" / "en.lproj" / "InfoPlist.strings")
      << "\"CFBundleDisplayName\" = \"Localised Sample\";\n";
  std::ofstream(app / "Contents" / "Resources" / "en.lproj" / "Other.strings")
      << "\"Quoted\" = \"from the other table\";\n";
  std::ofstream(app / "Contents" / "Resources" / "UninstallAll.sh") << "#!/bin/sh\n";
  std::ofstream(app / "Contents" / "Resources" / "en.lproj" / "Help.txt") << "help";
  std::ofstream(app / "Contents" / "Resources" / "images" / "status_icon.png") << "png";
  // Sits beside Sample.app, outside the bundle, for the lookups in ResourcesStayInsideTheBundle to
  // miss.
  std::ofstream(dir / "outside.txt") << "secret";
  return app;
}

}  // namespace

TEST(Bundle, ReadsInfoDictionaryAndLocalisedInfo) {
  TestDir dir;
  auto opened = Bundle::open(makeBundle(dir));
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  const Bundle& bundle = *opened.value();
  EXPECT_EQ(bundle.bundleIdentifier(), "com.example.sample");
  // The executable path is built from CFBundleExecutable under Contents/MacOS; the login items
  // path is reported even though makeBundle creates no such folder.
  EXPECT_EQ(bundle.executablePath(), dir / "Sample.app/Contents/MacOS/Sample");
  EXPECT_EQ(bundle.loginItemsPath(), dir / "Sample.app/Contents/Library/LoginItems");
  // infoDictionary keeps the raw Info.plist value, while objectForInfoDictionaryKey and
  // localizedInfoDictionary give the InfoPlist.strings one.
  EXPECT_EQ(bundle.infoDictionary().at("CFBundleDisplayName"), plist::Value("Sample App"));
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleDisplayName"),
            plist::Value("Localised Sample"));
  EXPECT_EQ(bundle.localizedInfoDictionary().at("CFBundleDisplayName"),
            plist::Value("Localised Sample"));
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("SOME_NUMBER"), plist::Value(12));
  // A key in neither source yields an empty optional.
  EXPECT_FALSE(bundle.objectForInfoDictionaryKey("ABSENT").has_value());
}

TEST(Bundle, LocalisedStrings) {
  TestDir dir;
  auto bundle = Bundle::open(makeBundle(dir)).value();
  struct Case {
    std::string key, value, table, expected;
  };
  // Fields are key, default value, table (empty means Localizable) and expected text: a found text
  // wins even if empty, a missing key gives the default, or the key when the default is empty, and
  // an unknown table counts as a missing key.
  const Case cases[] = {
      {"PrivilegedDiskOperationError.SystemDiskError", "", "",
       "The system disk cannot be changed."},
      {"Quoted", "", "", "Say \"hi\"\nthen go"},
      {"Quoted", "", "Other", "from the other table"},
      {"Empty", "fallback", "", ""},           // present but empty stays empty
      {"Missing.Key", "", "", "Missing.Key"},  // no default: the key is shown
      {"Missing.Key", "Default text", "", "Default text"},
      {"Quoted", "", "NoSuchTable", "Quoted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " / " + c.table);
    EXPECT_EQ(bundle->localizedString(c.key, c.value, c.table), c.expected);
  }
}

TEST(Bundle, ResourcesStayInsideTheBundle) {
  TestDir dir;
  fs::path app = makeBundle(dir);
  auto bundle = Bundle::open(app).value();
  fs::path res = app / "Contents" / "Resources";
  // Both Resources and en.lproj are searched; a subdirectory argument looks in that folder of
  // Resources.
  EXPECT_EQ(bundle->pathForResource("UninstallAll", "sh"), res / "UninstallAll.sh");
  EXPECT_EQ(bundle->pathForResource("Help", "txt"), res / "en.lproj" / "Help.txt");
  EXPECT_EQ(bundle->pathForResource("status_icon", "png", "images"),
            res / "images" / "status_icon.png");
  EXPECT_FALSE(bundle->pathForResource("absent", "png").has_value());
  // A name or subdirectory with .. and an absolute name all yield nothing, though outside.txt
  // exists; a table named that way falls back to the key.
  EXPECT_FALSE(bundle->pathForResource("../../../outside", "txt").has_value());
  EXPECT_FALSE(bundle->pathForResource("outside", "txt", "../../..").has_value());
  EXPECT_FALSE(bundle->pathForResource("/etc/passwd", "").has_value());
  EXPECT_EQ(bundle->localizedString("x", "", "../../../outside"), "x");
}

TEST(Bundle, OpenFailures) {
  TestDir dir;
  // A bundle folder that does not exist cannot be opened.
  EXPECT_FALSE(Bundle::open(dir / "Nothing.app").ok());
  fs::path broken = dir / "Broken.app";
  fs::create_directories(broken / "Contents");
  std::ofstream(broken / "Contents" / "Info.plist") << "not a plist";
  auto r = Bundle::open(broken);
  ASSERT_FALSE(r.ok());
  // The error message names the bundle it failed on.
  EXPECT_NE(r.error().message.find("Broken.app"), std::string::npos);

  fs::path bare = dir / "Bare.app";  // no Info.plist: an empty dictionary
  fs::create_directories(bare);
  auto b = Bundle::open(bare);
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE(b.value()->infoDictionary().empty());
  // With no Info.plist, there is no identifier.
  EXPECT_FALSE(b.value()->bundleIdentifier().has_value());
}

TEST(Bundle, FindsTheBundleThatHoldsAnExecutable) {
  struct Case {
    fs::path exe;
    std::optional<fs::path> app;
  };
  // The bundle is the .app folder whose Contents/MacOS holds the executable, the innermost one for
  // a nested login item; a path with no .app folder, or not under Contents/MacOS, gives none.
  const Case cases[] = {
      {"/opt/Quellon_Pro.app/Contents/MacOS/Quellon_Pro", fs::path("/opt/Quellon_Pro.app")},
      {"/a/B.app/Contents/Library/LoginItems/L.app/Contents/MacOS/L",
       fs::path("/a/B.app/Contents/Library/LoginItems/L.app")},
      {"/usr/bin/tool", std::nullopt},
      {"/opt/Quellon_Pro/Contents/MacOS/x", std::nullopt},
      {"/opt/X.app/Contents/bin/x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe.string());
    EXPECT_EQ(Bundle::bundlePathForExecutable(c.exe), c.app);
  }
}

TEST(Bundle, MainBundleCanBeReplaced) {
  TestDir dir;
  // This test program sits in no bundle: its main bundle has no identifier.
  Bundle::setMainBundle(nullptr);
  EXPECT_FALSE(Bundle::mainBundle()->bundleIdentifier().has_value());
  // A bundle passed in replaces the main bundle; passing null brings back the default, which is
  // done at the end so that other tests see it.
  Bundle::setMainBundle(Bundle::open(makeBundle(dir)).value());
  EXPECT_EQ(Bundle::mainBundle()->bundleIdentifier(), "com.example.sample");
  Bundle::setMainBundle(nullptr);
}

// A malformed line in a strings table loses only its own entry.
TEST(Bundle, StringsTableWithAMalformedLineKeepsItsOtherTexts) {
  TestDir dir;
  fs::path app = makeBundle(dir);
  std::ofstream(app / "Contents" / "Resources" / "en.lproj" / "Broken.strings")
      << "\"First\" = \"one\";\n\"Bad\" = \n\"Second\" = \"two\";\n";
  auto opened = Bundle::open(app);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened.value()->localizedString("First", "", "Broken"), "one");
  EXPECT_EQ(opened.value()->localizedString("Second", "", "Broken"), "two");
  EXPECT_EQ(opened.value()->localizedString("Bad", "", "Broken"), "Bad");
}
