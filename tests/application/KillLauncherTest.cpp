// The launch sequence's word to the login item: with the login item running,
// the application posts "killLauncher" with its bundle identifier once, and
// the real login item, which started it, quits on it; without one nothing is
// posted. Everything runs on a private session bus.
#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/helperclient/ScriptedHelperTool.hpp"
#include "app/ui/app/AppDelegate.hpp"
#include "platform/foundation/SessionBus.hpp"
#include "tests/application/AppTestEnvironment.hpp"
#include "tests/support/EnvironmentGuard.hpp"
#include "tests/support/PrivateSessionBus.hpp"

#ifndef QUELLON_LOGIN_ITEM_PROGRAM
#error "the build names the login item program"
#endif

namespace {

namespace fs = std::filesystem;
namespace fd = platform::foundation;
using namespace std::chrono_literals;

constexpr const char* kApp = "com.velto.mac.utility.website.ntfs";
constexpr const char* kLoginItem = "com.velto.mac.utility.website.ntfs-LoginItem";
// Posted by the test after each launch, through the application's own
// connection: a post of the launch's would be heard before it.
constexpr const char* kMarker = "test.marker";

using Heard = std::vector<std::pair<std::string, std::string>>;

class KillLauncherTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "no private session bus (dbus-daemon)";
    environment.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    watcher = fd::SessionBus::connect(bus.address());
    ASSERT_TRUE(watcher);
    // The application's own connection, on this bus.
    auto own = fd::SessionBus::connect(bus.address());
    ASSERT_TRUE(own);
    fd::SessionBus::setShared(own);
    observer = watcher->addObserver("killLauncher", [this](const auto& name, const auto& object) {
      heard.emplace_back(name, object);
    });
    ASSERT_TRUE(observer);
  }

  void TearDown() override {
    if (loginItem.state() != QProcess::NotRunning) {
      loginItem.kill();
      loginItem.waitForFinished(5000);
    }
    // Gone before its bus stops.
    fd::SessionBus::setShared(nullptr);
    apptest::AppTest::TearDown();
  }

  // Runs the launch sequence with a helper that cannot be reached, then posts
  // the marker and waits until it is heard: what the launch posted has been
  // heard by then.
  Heard launch() {
    heard.clear();
    auto options = apptest::quietDelegateOptions(helper->factory());
    bool handled = false;
    options.installStateHandler = [&handled](AppDelegate&, shared::KernelInstallState) {
      handled = true;
    };
    AppDelegate delegate(std::move(options));
    delegate.applicationDidFinishLaunching();
    fd::DistributedNotificationCenter::post("killLauncher", kMarker);
    EXPECT_TRUE(uitest::runUntil(
        [&] { return handled && !heard.empty() && heard.back().second == kMarker; }));
    Heard launched = heard;
    if (!launched.empty() && launched.back().second == kMarker) launched.pop_back();
    return launched;
  }

  // The real login item in the test bundle, and an application program there
  // that only notes each start.
  void startLoginItem() {
    const fs::path macos = bundlePath() / "Contents/MacOS";
    fs::create_directories(macos);
    std::ofstream(macos / "Quellon_Pro")
        << "#!/bin/sh\necho started >> '" << starts.string() << "'\n";
    fs::permissions(macos / "Quellon_Pro", fs::perms::owner_all);
    const fs::path program = bundlePath() /
                             "Contents/Library/LoginItems/Quellon_Pro_LoginItem.app/Contents/"
                             "MacOS/Quellon_Pro_LoginItem";
    fs::remove(program);
    fs::copy_file(QUELLON_LOGIN_ITEM_PROGRAM, program);
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus.address()));
    loginItem.setProcessEnvironment(env);
    loginItem.setProgram(QString::fromStdString(program.string()));
    loginItem.start();
    ASSERT_TRUE(loginItem.waitForStarted(5000));
  }

  int startCount() const {
    std::ifstream in(starts);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  quellon::testsupport::PrivateSessionBus bus;
  quellon::testsupport::EnvironmentGuard environment;
  std::shared_ptr<fd::SessionBus> watcher;
  std::shared_ptr<void> observer;
  Heard heard;
  std::shared_ptr<app::helperclient::ScriptedHelperTool> helper = [] {
    auto tool = app::helperclient::ScriptedHelperTool::create();
    tool->setRefusesConnections(true);
    return tool;
  }();
  fs::path starts = dir / "starts.txt";
  QProcess loginItem;
};

// The login item started at login has started the application and waits for
// its word; the application's launch says it once, and the login item quits.
TEST_F(KillLauncherTest, TheRunningLoginItemHearsTheLaunchAndQuits) {
  startLoginItem();
  ASSERT_TRUE(uitest::runUntil([&] { return startCount() == 1; }, 10s))
      << "the login item did not start the application";
  ASSERT_EQ(watcher->runningApplicationCount(kLoginItem), 1u);
  ASSERT_EQ(loginItem.state(), QProcess::Running);

  EXPECT_EQ(launch(), (Heard{{"killLauncher", kApp}}));
  ASSERT_TRUE(loginItem.waitForFinished(10000)) << "the login item did not quit";
  EXPECT_EQ(loginItem.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(loginItem.exitCode(), 0);
  EXPECT_EQ(startCount(), 1);
}

// Without a login item nothing is posted; with two instances of it (one owns
// its name, one waits in the name's queue) it is posted once.
TEST_F(KillLauncherTest, PostedOnceWhateverTheNumberOfLoginItemsAndNeverWithoutOne) {
  EXPECT_EQ(launch(), Heard{});

  auto first = fd::SessionBus::connect(bus.address());
  auto second = fd::SessionBus::connect(bus.address());
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->claimName(kLoginItem, false), fd::NameClaim::Owner);
  ASSERT_EQ(second->claimName(kLoginItem, false), fd::NameClaim::Queued);
  EXPECT_EQ(launch(), (Heard{{"killLauncher", kApp}}));

  // Both gone: nothing again.
  first.reset();
  second.reset();
  ASSERT_TRUE(uitest::runUntil([&] { return watcher->runningApplicationCount(kLoginItem) == 0; }));
  EXPECT_EQ(launch(), Heard{});
}

}  // namespace
