// The login item, the real program on a private session bus: it steps aside
// when the application runs, starts it once otherwise, and quits only on the
// application's own "killLauncher". The application here is a small script in
// a bundle laid out like the real one, which notes each start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <filesystem>
#include <fstream>

#include "platform/foundation/SessionBus.hpp"
#include "tests/support/PrivateSessionBus.hpp"
#include "tests/ui_support/UiTest.hpp"

#ifndef QUELLON_LOGIN_ITEM_PROGRAM
#error "the build names the login item program"
#endif

namespace {

namespace fs = std::filesystem;
namespace fd = platform::foundation;
using namespace std::chrono_literals;

constexpr const char* kApp = "com.velto.mac.utility.website.ntfs";

// Creates any missing parent folders, writes the text, then sets the file's permissions to exactly
// `perms`.
void writeFile(const fs::path& path, const std::string& text, fs::perms perms) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, perms);
}

// Each test gets its own private session bus and temporary folder, so no name claimed or file
// written leaks into another test.
class LoginItemTest : public ::testing::Test {
 protected:
  // Lays out <folder>/<name> with the application script and the login item
  // four levels down; the application's bundle identifier is `identifier`.
  fs::path layOut(const fs::path& folder, const std::string& name,
                  const std::string& identifier = kApp) {
    const fs::path bundle = folder / name;
    // Builds a minimal Info.plist holding only the bundle identifier and the executable's name.
    const auto plist = [](const std::string& id, const std::string& exe) {
      return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>CFBundleIdentifier</key><string>" +
             id + "</string><key>CFBundleExecutable</key><string>" + exe +
             "</string></dict></plist>\n";
    };
    writeFile(bundle / "Contents/Info.plist", plist(identifier, "Quellon_Pro"),
              fs::perms::owner_read | fs::perms::owner_write);
    // Every run of the application script appends one line to `starts`, which is how startCount
    // learns how often the login item launched it; the single quotes keep a folder name with a
    // space intact.
    writeFile(bundle / "Contents/MacOS/Quellon_Pro",
              "#!/bin/sh\necho started >> '" + starts.string() + "'\n", fs::perms::owner_all);
    const fs::path item = bundle / "Contents/Library/LoginItems/Quellon_Pro_LoginItem.app/Contents";
    // The login item's own identifier is always kApp plus "-LoginItem", whatever `identifier` is,
    // so a mismatching `identifier` changes only the enclosing application's plist.
    writeFile(item / "Info.plist", plist(std::string(kApp) + "-LoginItem", "Quellon_Pro_LoginItem"),
              fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(item / "MacOS");
    fs::copy_file(QUELLON_LOGIN_ITEM_PROGRAM, item / "MacOS/Quellon_Pro_LoginItem");
    program = item / "MacOS/Quellon_Pro_LoginItem";
    return bundle;
  }

  void start() {
    auto environment = QProcessEnvironment::systemEnvironment();
    // Without this the login item would talk to the user's real session bus instead of the test's
    // own.
    environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus.address()));
    // Lets the Qt-based program run with no display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    loginItem.setProcessEnvironment(environment);
    loginItem.setProgram(QString::fromStdString(program.string()));
    loginItem.start();
    ASSERT_TRUE(loginItem.waitForStarted(5000));
  }

  // A missing file opens as a failed stream, so before the first start the count is 0.
  int startCount() const {
    std::ifstream in(starts);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  // Kills a login item that a failed assertion left running, so it does not outlive the test.
  void TearDown() override {
    if (loginItem.state() != QProcess::NotRunning) {
      loginItem.kill();
      loginItem.waitForFinished(5000);
    }
  }

  quellon::testsupport::PrivateSessionBus bus;
  uitest::TempDir dir;
  fs::path starts = dir / "starts.txt";
  fs::path program;
  QProcess loginItem;
};

TEST_F(LoginItemTest, TheApplicationAlreadyRunning) {
  ASSERT_FALSE(bus.address().empty()) << "no private session bus (dbus-daemon)";
  auto application = fd::SessionBus::connect(bus.address());
  ASSERT_TRUE(application);
  // The name is held before the login item starts, so from its first look the application is
  // already running.
  ASSERT_EQ(application->claimName(kApp, true), fd::NameClaim::Owner);
  layOut(dir.path(), "Quellon_Pro.app");
  start();
  // It is expected to step aside with exit code 0 and start nothing.
  ASSERT_TRUE(loginItem.waitForFinished(10000));
  EXPECT_EQ(loginItem.exitCode(), 0);
  EXPECT_EQ(startCount(), 0);
}

TEST_F(LoginItemTest, StartsTheApplicationOnceAndQuitsOnItsWordAlone) {
  ASSERT_FALSE(bus.address().empty()) << "no private session bus (dbus-daemon)";
  // The space in both the folder and the bundle name checks that the launch path is not split.
  layOut(dir / "with space", "Quellon Pro.app");
  start();
  ASSERT_TRUE(uitest::runUntil([&] { return startCount() == 1; }, 10s));
  auto application = fd::SessionBus::connect(bus.address());
  ASSERT_TRUE(application);
  application->postNotification("killLauncher", "com.example.other");
  // A "killLauncher" carrying another identifier must be ignored; 500 ms without an exit is taken
  // as proof.
  EXPECT_FALSE(loginItem.waitForFinished(500)) << "quit on another program's notification";
  application->postNotification("killLauncher", kApp);
  ASSERT_TRUE(loginItem.waitForFinished(10000));
  EXPECT_EQ(loginItem.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(loginItem.exitCode(), 0);
  EXPECT_EQ(startCount(), 1);
}

TEST_F(LoginItemTest, StartsNothingButTheApplicationsOwnBundle) {
  ASSERT_FALSE(bus.address().empty()) << "no private session bus (dbus-daemon)";
  // The enclosing bundle declares a foreign identifier, so the login item refuses to start it and
  // exits with code 1.
  layOut(dir.path(), "Other.app", "com.example.other");
  start();
  ASSERT_TRUE(loginItem.waitForFinished(10000));
  EXPECT_EQ(loginItem.exitCode(), 1);
  EXPECT_EQ(startCount(), 0);
}

}  // namespace
