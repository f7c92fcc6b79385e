/*
 * Tests chooseIconTheme against temporary icon folders. A theme that the desktop names is kept,
 * and an empty or hicolor theme is replaced only by a candidate that has an index.theme in one of
 * the search paths.
 */
#include "platform/appkit/IconTheme.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/ui_support/UiTest.hpp"

namespace {

// Icon folders: `first` without Adwaita, `second` with it (an index.theme),
// `broken` with an Adwaita folder that has no index.theme.
class IconThemeTest : public ::testing::Test {
 protected:
  // broken/Adwaita gets no index.theme, so it exists only as a folder.
  IconThemeTest() {
    for (const char* folder : {"first/hicolor", "second/Adwaita", "broken/Adwaita"})
      std::filesystem::create_directories(dir / folder);
    std::ofstream(dir / "second/Adwaita/index.theme") << "[Icon Theme]\nName=Adwaita\n";
    std::ofstream(dir / "first/hicolor/index.theme") << "[Icon Theme]\nName=hicolor\n";
  }
  QString path(const char* folder) const { return QString::fromStdString((dir / folder).string()); }

  uitest::TempDir dir;
};

// Each case passes the desktop's current theme and a list of search paths; the only candidate is
// Adwaita.
TEST_F(IconThemeTest, TheDesktopsThemeStaysAndOnlyAnInstalledCandidateReplacesNone) {
  const QStringList candidates{QStringLiteral("Adwaita")};
  struct Case {
    const char* name;
    const char* current;
    QStringList paths;
    const char* chosen;
  } cases[] = {
      {"the desktop set a theme", "breeze", {path("first"), path("second")}, "breeze"},
      {"no theme, Adwaita installed", "", {path("first"), path("second")}, "Adwaita"},
      {"hicolor only, Adwaita installed", "hicolor", {path("second")}, "Adwaita"},
      {"no theme, Adwaita missing", "", {path("first")}, ""},
      {"a folder without index.theme is no theme", "hicolor", {path("broken")}, ""},
      {"no search paths", "", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(appkit::chooseIconTheme(QString::fromUtf8(c.current), c.paths, candidates),
              QString::fromUtf8(c.chosen));
  }
}

}  // namespace
