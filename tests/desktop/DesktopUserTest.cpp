// Quellon_Pro as the person at the desk runs it: an ordinary user the test
// makes, on an X desktop (Xvfb with trayer) and a session bus of that user's
// own, with this build's helper on the machine's system bus and polkit
// deciding. A polkit rule answers for that user as for an active local
// session: udisks2's actions and the helper's read-state action allowed, the
// helper's manage-disks action refused (as when the password prompt is
// cancelled) or allowed; and it counts every check of the helper's actions
// in a file of the test's. Starting the application and opening its popover
// twice must not ask for manage-disks at all: nothing needs to change.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/diskarb/HibernateCheck.hpp"
#include "quellon/BundleLayout.hpp"
#include "quellon/HelperTestPaths.hpp"
#include "tests/desktop/XDesktop.hpp"
#include "tests/support/LoopImage.hpp"
#include "tests/support/StagedCopy.hpp"
#include "tests/support/SystemBusHelper.hpp"
#include "tests/support/SystemStack.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

namespace paths = quellon::helper_test;
using quellon::testsupport::Account;
using quellon::testsupport::LoopImage;
using quellon::testsupport::runProgram;
using quellon::testsupport::SystemBusHelper;
using xdesktop::Child;
using xdesktop::Rect;
using xdesktop::waitFor;

constexpr int kScreenWidth = 1024;
// The program in the application bundle.
const fs::path kProgram = "Contents/MacOS/Quellon_Pro";

bool isStatusItem(const Rect& r) { return r.width <= 48 && r.height <= 48 && r.y < 40; }

// An ordinary account with a home of its own, for the test's length: the
// account and its home are removed when it goes away.
class DesktopUser {
 public:
  static platform::Result<std::unique_ptr<DesktopUser>> create() {
    const std::string name = "qdesk" + std::to_string(::getpid() % 1000000);
    (void)runProgram("userdel", {"-r", "-f", name});  // left by a killed run
    auto made = runProgram("useradd", {"-m", "-U", "-s", "/bin/sh", name});
    if (!made.ok()) return platform::Error("useradd " + name + ": " + made.error().message);
    std::unique_ptr<DesktopUser> user(new DesktopUser);
    user->name_ = name;
    const passwd* entry = ::getpwnam(name.c_str());
    if (entry == nullptr) return platform::Error("no passwd entry for " + name);
    user->uid_ = entry->pw_uid;
    user->gid_ = entry->pw_gid;
    user->home_ = entry->pw_dir;
    return user;
  }
  ~DesktopUser() {
    if (name_.empty()) return;
    (void)runProgram("userdel", {"-r", "-f", name_});
    // The folder udisks2 made for the user's mounts, once they are gone.
    std::error_code ec;
    fs::remove(fs::path("/media") / name_, ec);
  }
  DesktopUser(const DesktopUser&) = delete;
  DesktopUser& operator=(const DesktopUser&) = delete;

  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  const fs::path& home() const { return home_; }

  // A command line that runs `argv` as this user, in its home (the test's
  // own working folder may be one the user cannot enter).
  std::vector<std::string> as(std::vector<std::string> argv) const {
    std::vector<std::string> all = {"/usr/bin/setpriv",
                                    "--reuid=" + std::to_string(uid_),
                                    "--regid=" + std::to_string(gid_),
                                    "--init-groups",
                                    "--",
                                    "/usr/bin/env",
                                    "--chdir=" + home_.string()};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
  }

 private:
  DesktopUser() = default;
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  fs::path home_;
};

// A folder only polkitd may write, where the rule notes each check it
// counts, one action id a line.
class CheckLog {
 public:
  CheckLog() {
    char pattern[] = "/tmp/quellon-polkit-checks.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    const passwd* polkitd = ::getpwnam("polkitd");
    if (polkitd == nullptr || ::chown(folder_.c_str(), polkitd->pw_uid, polkitd->pw_gid) != 0)
      folder_.clear();
  }
  ~CheckLog() {
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }
  CheckLog(const CheckLog&) = delete;
  CheckLog& operator=(const CheckLog&) = delete;

  bool ready() const { return !folder_.empty(); }
  fs::path file() const { return folder_ / "checks"; }
  std::size_t count(const std::string& action) const {
    std::ifstream in(file());
    std::size_t n = 0;
    std::string line;
    while (std::getline(in, line)) n += line == action ? 1 : 0;
    return n;
  }
  std::string text() const {
    std::ifstream in(file());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path folder_;
};

enum class ManageDisks { Refused, Allowed };

std::string rule(const DesktopUser& user, const CheckLog& log, ManageDisks manageDisks) {
  std::ostringstream js;
  js << "polkit.addRule(function(action, subject) {\n"
     << "  if (subject.user != \"" << user.name() << "\") return polkit.Result.NOT_HANDLED;\n"
     << "  var read = \"" << paths::kPolkitReadAction << "\";\n"
     << "  var manage = \"" << paths::kPolkitChangeAction << "\";\n"
     << "  if (action.id == read || action.id == manage)\n"
     << "    polkit.spawn([\"/bin/sh\", \"-c\", \"echo \" + action.id + \" >> "
     << log.file().string() << "\"]);\n"
     << "  if (action.id == manage) return polkit.Result."
     << (manageDisks == ManageDisks::Allowed ? "YES" : "NO") << ";\n"
     << "  if (action.id == read) return polkit.Result.YES;\n"
     << "  if (action.id.indexOf(\"org.freedesktop.udisks2.\") == 0) return polkit.Result.YES;\n"
     << "  return polkit.Result.NOT_HANDLED;\n"
     << "});\n";
  return js.str();
}

class DesktopUserFixture : public ::testing::Test {
 protected:
  // The whole desk: the user, polkit's rule, the helper (its configuration
  // changed by `helperConfiguration`), the X server with its tray and the
  // user's session bus.
  void setUpDesk(ManageDisks manageDisks,
                 const std::map<std::string, std::string>& helperConfiguration = {}) {
    manageDisks_ = manageDisks;
    QUELLON_REQUIRE_SYSTEM_STACK();
    for (const char* program : {"Xvfb", "trayer", "xdotool", "import", "dbus-daemon", "useradd",
                                "userdel", "setpriv", "pkcheck", "udisksctl"}) {
      QUELLON_REQUIRE_SETUP(xdesktop::haveProgram(program),
                            std::string(program) + " is not installed");
    }
    // The application reads the hibernation check the installed helper
    // publishes; a machine where it was switched on would rightly need it
    // written back for a user who keeps the default.
    QUELLON_REQUIRE_SETUP(!platform::diskarb::hibernateCheckEnabled(),
                          std::string("the hibernation check is on in ") +
                              platform::diskarb::kDefaultHibernateCheckFile);
    ::unsetenv("QUELLON_XPC_BUS_ADDRESS");
    fs::create_directories(DESKTOP_ARTIFACTS_DIR);

    auto user = DesktopUser::create();
    QUELLON_REQUIRE_SETUP(user.ok(), user.ok() ? "" : user.error().message);
    user_ = std::move(user).value();
    QUELLON_REQUIRE_SETUP(checks_.ready(), "no folder for polkitd to count its checks in");

    // The user runs a copy of this build's bundle that it can read, wherever
    // the checkout lies.
    auto account = Account::of(user_->uid());
    QUELLON_REQUIRE_SETUP(account.ok(), account.ok() ? "" : account.error().message);
    auto staged = quellon::testsupport::stageFor(QUELLON_APP_BUNDLE_DIR, *account, kProgram);
    QUELLON_REQUIRE_SETUP(staged.ok(), staged.ok() ? "" : staged.error().message);
    bundle_ = std::move(staged).value();

    auto helper = SystemBusHelper::start(helperConfiguration);
    QUELLON_REQUIRE_SETUP(helper.ok(), helper.ok() ? "" : helper.error().message);
    helper_ = std::move(helper).value();
    helper_->writeRule(rule(*user_, checks_, manageDisks));
    ASSERT_TRUE(ruleInForce()) << "polkit did not take up the test's rule";
    readBefore_ = checks_.count(paths::kPolkitReadAction);

    // The runtime folder a login would give the user.
    runtime_ = fs::path("/tmp") / ("quellon-runtime-" + user_->name());
    fs::remove_all(runtime_);
    fs::create_directories(runtime_);
    ASSERT_EQ(::chown(runtime_.c_str(), user_->uid(), user_->gid()), 0);
    ::chmod(runtime_.c_str(), 0700);

    std::string error;
    auto server = xdesktop::startXvfb(kScreenWidth, 768, &error);
    QUELLON_REQUIRE_SETUP(server.has_value(), error);
    xvfb_ = std::move(server->process);
    display_ = server->display;
    tray_ = xdesktop::startTray(display_);
    ASSERT_TRUE(tray_) << "trayer did not start or never took the tray selection";

    // The user's session bus.
    int busPipe[2];
    ASSERT_EQ(::pipe(busPipe), 0);
    bus_ = std::make_unique<Child>(
        user_->as({"dbus-daemon", "--session", "--nofork", "--print-address=3"}), userEnvironment(),
        busPipe[1]);
    ::close(busPipe[1]);
    busAddress_ = xdesktop::readLine(busPipe[0]);
    QUELLON_REQUIRE_SETUP(!busAddress_.empty(), "the user's session bus did not start");
  }

  void TearDown() override {
    // What polkit was asked for the helper's actions, in the test's log.
    if (checks_.ready()) std::cout << "polkit checks counted:\n" << checks_.text() << std::flush;
    app_.reset();
    bus_.reset();
    tray_.reset();
    xvfb_.reset();
    if (image_) (void)image_->detach();
    image_.reset();
    helper_.reset();  // the rule, the bus and polkit files, the helper
    std::error_code ec;
    if (!runtime_.empty()) fs::remove_all(runtime_, ec);
    user_.reset();  // the account and its home
    bundle_.reset();
  }

  std::vector<std::string> userEnvironment() const {
    return {"HOME=" + user_->home().string(), "USER=" + user_->name(), "LOGNAME=" + user_->name(),
            "XDG_RUNTIME_DIR=" + runtime_.string()};
  }

  // polkit answers the rule's way for a process of the user, and the rule's
  // count works (the check just made is noted).
  bool ruleInForce() {
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
      if (::setgroups(0, nullptr) == 0 &&
          ::setresgid(user_->gid(), user_->gid(), user_->gid()) == 0 &&
          ::setresuid(user_->uid(), user_->uid(), user_->uid()) == 0)
        ::pause();
      ::_exit(1);
    }
    bool answered = false;
    for (int i = 0; i < 100 && !answered; ++i) {
      std::this_thread::sleep_for(100ms);
      answered = runProgram("/usr/bin/pkcheck", {"--action-id", paths::kPolkitReadAction,
                                                 "--process", std::to_string(sleeper)})
                     .ok();
    }
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
    return answered && waitFor([&] { return checks_.count(paths::kPolkitReadAction) > 0; }, 5s);
  }

  // A partitioned NTFS image whose volume the user mounts through udisks2.
  std::string mountVolumeAsUser() {
    auto image = LoopImage::withPartitions("gpt", {{{"ntfs", "Holiday"}, 0}}, 64 * LoopImage::kMiB);
    if (!image.ok()) {
      ADD_FAILURE() << image.error().message;
      return {};
    }
    image_ = std::move(image).value();
    auto partition = image_->waitForPartition(1);
    if (!partition.ok()) {
      ADD_FAILURE() << partition.error().message;
      return {};
    }
    auto command = user_->as({"udisksctl", "mount", "--no-user-interaction", "-b", *partition});
    std::string said;
    for (int attempt = 0; attempt < 50; ++attempt) {
      auto mounted = runProgram(command.front(), {command.begin() + 1, command.end()});
      if (mounted.ok()) return *mounted;
      said = mounted.error().message;
      std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << "udisks2 did not mount " << *partition << " for " << user_->name() << ": "
                  << said;
    return {};
  }

  void startApplication() {
    auto env = userEnvironment();
    env.push_back("DISPLAY=" + display_);
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
    app_ = std::make_unique<Child>(user_->as({(*bundle_ / kProgram).string()}), env);
  }

  std::optional<Rect> waitForStatusItem() {
    std::optional<Rect> last, placed;
    waitFor([&] {
      std::vector<Rect> items;
      for (const auto& [id, r] : xdesktop::visibleWindows(display_, app_->pid()))
        if (isStatusItem(r)) items.push_back(r);
      std::optional<Rect> now;
      if (items.size() == 1) now = items.front();
      if (now && now == last) placed = now;
      last = now;
      return placed.has_value();
    });
    return placed;
  }

  void click(const Rect& r) {
    std::string command = "DISPLAY=" + display_ + " xdotool mousemove " +
                          std::to_string(r.x + r.width / 2) + " " +
                          std::to_string(r.y + r.height / 2) + " sleep 0.2 click 1";
    ASSERT_EQ(xdesktop::run(command), 0) << command;
  }

  // A left click on the status item opens the popover with the volume
  // presented beside the list (the pane is there only when a disk is).
  std::optional<Rect> openPopover(const Rect& item) {
    const auto before = xdesktop::visibleWindows(display_, app_->pid());
    click(item);
    std::optional<Rect> found;
    waitFor([&] {
      for (const auto& [id, r] : xdesktop::visibleWindows(display_, app_->pid()))
        if (!before.count(id) && r.width >= 600 && r.height >= 300) found = r;
      return found.has_value();
    });
    return found;
  }

  bool closePopover(const Rect& item) {
    click(item);
    return waitFor([&] {
      auto windows = xdesktop::visibleWindows(display_, app_->pid());
      return windows.size() == 1 && isStatusItem(windows.begin()->second);
    });
  }

  QImage screenshot(const std::string& name) {
    std::this_thread::sleep_for(500ms);  // painted, not just mapped
    const fs::path file = fs::path(DESKTOP_ARTIFACTS_DIR) / name;
    std::string command;
    for (const auto& word : xdesktop::screenshotCommand(display_, file.string()))
      command += "'" + word + "' ";
    EXPECT_EQ(xdesktop::run(command), 0) << command;
    QImage image(QString::fromStdString(file.string()));
    EXPECT_FALSE(image.isNull()) << file;
    return image;
  }

  std::string suffix() const {
    return manageDisks_ == ManageDisks::Allowed ? "manage-allowed" : "manage-refused";
  }

  // Starts the application and waits until its status item is in the tray
  // and it asked the helper for the driver's state (two read-state checks:
  // the state and the loaded modules; or one manage-disks check).
  std::optional<Rect> startAndWaitForTheDriversState() {
    startApplication();
    auto item = waitForStatusItem();
    if (!item) {
      const auto ended = app_->waitForExit(0ms);
      ADD_FAILURE() << "Quellon_Pro never showed exactly one status item"
                    << (ended ? " (it ended with status " + std::to_string(*ended) + ")"
                              : std::string(" (it is still running)"));
      return std::nullopt;
    }
    EXPECT_GE(item->x, kScreenWidth - 96) << "the icon is in the tray at the top right";
    EXPECT_TRUE(waitFor(
        [&] {
          return checks_.count(paths::kPolkitReadAction) >= readBefore_ + 2 ||
                 checks_.count(paths::kPolkitChangeAction) > 0;
        },
        30s))
        << "the application never asked the helper for the driver's state: " << checks_.text()
        << helper_->helperLog();
    std::this_thread::sleep_for(1s);
    return item;
  }

  ManageDisks manageDisks_ = ManageDisks::Refused;
  std::unique_ptr<DesktopUser> user_;
  std::unique_ptr<quellon::testsupport::StagedCopy> bundle_;
  CheckLog checks_;
  std::size_t readBefore_ = 0;
  std::unique_ptr<SystemBusHelper> helper_;
  std::unique_ptr<LoopImage> image_;
  fs::path runtime_;
  std::unique_ptr<Child> xvfb_;
  std::unique_ptr<Child> tray_;
  std::unique_ptr<Child> bus_;
  std::unique_ptr<Child> app_;
  std::string display_;
  std::string busAddress_;
};

// The driver is there (this machine's FUSE module): manage-disks refused as
// when the prompt is cancelled, and allowed.
class DesktopUserTest : public DesktopUserFixture,
                        public ::testing::WithParamInterface<ManageDisks> {
 protected:
  void SetUp() override { setUpDesk(GetParam()); }
};

TEST_P(DesktopUserTest, StartsAndListsTheUsersVolumeWithoutAskingForAnAdministrator) {
  const std::string mounted = mountVolumeAsUser();
  ASSERT_FALSE(mounted.empty());
  auto item = startAndWaitForTheDriversState();
  ASSERT_TRUE(item);
  ASSERT_FALSE(app_->waitForExit(0ms)) << "the application ended at start-up";
  const QImage started = screenshot("desk-user-" + suffix() + "-started.png");

  for (int open = 1; open <= 2; ++open) {
    SCOPED_TRACE("popover open " + std::to_string(open));
    auto popover = openPopover(*item);
    ASSERT_TRUE(popover) << "no popover with the user's volume after a left click";
    EXPECT_GE(popover->y, item->bottom()) << *popover << " under " << *item;
    const QImage shown =
        screenshot("desk-user-" + suffix() + "-popover-" + std::to_string(open) + ".png");
    EXPECT_GT(xdesktop::changedShare(started, shown, *popover), 0.5) << "the popover is not shown";
    EXPECT_GT(xdesktop::colours(shown, *popover), 20u) << "the popover shows one flat colour";
    // The first open loads the main screen, which mounts the user's NTFS
    // volume again through udisks2; that shows the popover once more when
    // it is done, so it is given the time to finish first.
    if (open == 1) std::this_thread::sleep_for(3s);
    ASSERT_TRUE(closePopover(*item)) << "a second left click leaves the popover open";
    std::this_thread::sleep_for(1s);
  }
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(app_->waitForExit(0ms)) << "the application ended";
  EXPECT_EQ(checks_.count(paths::kPolkitChangeAction), 0u)
      << "polkit was asked for the helper's manage-disks action:\n"
      << checks_.text() << helper_->helperLog();
}

// The driver is missing (the helper is told to look for a file system type
// no kernel has), so the driver-state request would load it: a change, which
// polkit refuses for this user. The application says the action was not
// authorised instead of calling the driver broken, keeps running, and its
// list opens once the message is read; the popover asks for nothing more.
class DesktopUserWithoutDriverTest : public DesktopUserFixture {
 protected:
  void SetUp() override {
    setUpDesk(ManageDisks::Refused, {{"KernelFileSystem", "quellon-test-no-such-fs"}});
  }
};

TEST_F(DesktopUserWithoutDriverTest, ARefusedLoadIsSaidAndTheListStaysAvailable) {
  const std::string mounted = mountVolumeAsUser();
  ASSERT_FALSE(mounted.empty());
  auto item = startAndWaitForTheDriversState();
  ASSERT_TRUE(item);
  EXPECT_EQ(checks_.count(paths::kPolkitChangeAction), 1u) << checks_.text();

  // The message: a window of the application beside its status item.
  std::optional<std::pair<std::string, Rect>> message;
  waitFor([&] {
    for (const auto& [id, r] : xdesktop::visibleWindows(display_, app_->pid()))
      if (!isStatusItem(r) && r.width >= 150 && r.height >= 80) message = {id, r};
    return message.has_value();
  });
  ASSERT_TRUE(message) << "no message after the refusal";
  screenshot("desk-user-driver-missing-refused.png");
  std::this_thread::sleep_for(1s);
  ASSERT_FALSE(app_->waitForExit(0ms)) << "the application ended after the refusal (exit "
                                       << app_->waitForExit(0ms).value_or(-1) << ")";

  // Read: its default button takes Return.
  EXPECT_EQ(xdesktop::run("DISPLAY=" + display_ + " xdotool windowfocus --sync " + message->first +
                          " key Return"),
            0);
  EXPECT_TRUE(waitFor([&] {
    auto windows = xdesktop::visibleWindows(display_, app_->pid());
    return windows.size() == 1 && isStatusItem(windows.begin()->second);
  })) << "the message stayed";
  const QImage read = screenshot("desk-user-driver-missing-read.png");
  auto popover = openPopover(*item);
  ASSERT_TRUE(popover) << "no popover with the user's volume after the refusal";
  const QImage shown = screenshot("desk-user-driver-missing-popover.png");
  EXPECT_GT(xdesktop::changedShare(read, shown, *popover), 0.5) << "the popover is not shown";
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(app_->waitForExit(0ms)) << "the application ended";
  EXPECT_EQ(checks_.count(paths::kPolkitChangeAction), 1u)
      << "the popover asked for manage-disks:\n"
      << checks_.text() << helper_->helperLog();
}

INSTANTIATE_TEST_SUITE_P(ManageDisks, DesktopUserTest,
                         ::testing::Values(ManageDisks::Refused, ManageDisks::Allowed),
                         [](const ::testing::TestParamInfo<ManageDisks>& param) {
                           return std::string(param.param == ManageDisks::Allowed ? "Allowed"
                                                                                  : "Refused");
                         });

}  // namespace
