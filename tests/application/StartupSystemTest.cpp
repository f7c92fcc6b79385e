// The start-up remount on the real stack: NTFS loop volumes handled by
// udisks2 and ntfs-3g, the application delegate with its disk controller on
// them (the helper is scripted: only its mount log is asked for).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QLabel>
#include <filesystem>
#include <optional>

#include "app/disks/DiskController.hpp"
#include "app/helperclient/ScriptedHelperTool.hpp"
#include "app/ui/app/AppDelegate.hpp"
#include "app/ui/main/QWViewController.hpp"
#include "app/ui/mountfailed/MountFailedViewController.hpp"
#include "platform/diskarb/DiskArbitration.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"
#include "tests/application/AppTestEnvironment.hpp"
#include "tests/support/LoopImage.hpp"
#include "tests/support/SystemStack.hpp"

namespace {

// A program whose working folder is `folder` while it lives: the volume
// under it cannot be unmounted ("target is busy").
class ProgramWorkingIn {
 public:
  explicit ProgramWorkingIn(const std::string& folder) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    char sleepPath[] = "/bin/sleep";
    char seconds[] = "300";
    char* argv[] = {sleepPath, seconds, nullptr};
    if (::posix_spawn(&pid_, sleepPath, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
  }
  ~ProgramWorkingIn() { stop(); }
  ProgramWorkingIn(const ProgramWorkingIn&) = delete;
  ProgramWorkingIn& operator=(const ProgramWorkingIn&) = delete;

  // Whether it runs with its working folder in place.
  bool runsIn(const std::string& folder) const {
    std::error_code ec;
    return pid_ > 0 &&
           std::filesystem::equivalent("/proc/" + std::to_string(pid_) + "/cwd", folder, ec);
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

using app::disks::DiskController;
using app::helperclient::ScriptedHelperTool;
using quellon::testsupport::LoopImage;
using quellon::testsupport::PartitionSpec;
namespace da = platform::diskarb;

constexpr const char* kMountLog = "getLatestDiskMountLogsWithReply:";
constexpr auto kPatience = std::chrono::seconds(30);

class StartupSystemTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    QUELLON_REQUIRE_SYSTEM_STACK();
    // The real disks, not the scripted ones.
    da::scripted::ScriptedBackend::uninstall();
    useBundle({{"KEXT_INSTALL_PATH", "fuse"}});
    session = da::DASessionCreate();
    da::DASessionSetDispatchQueue(session, platform::dispatch::globalQueue());
  }
  void TearDown() override {
    MountFailedViewController::shared().close();
    delegate.reset();
    std::weak_ptr<DiskController> gone = controller;
    controller.reset();
    uitest::runUntil([&] { return gone.expired(); });
    AppTest::TearDown();
  }

  // A partitioned image with one NTFS volume, mounted (a loop device's
  // volume is listed only while it is open), and the volume's BSD name.
  std::unique_ptr<LoopImage> ntfsVolume(const char* label, std::string& name) {
    auto image = LoopImage::withPartitions("gpt", {PartitionSpec{{"ntfs", label}}});
    EXPECT_TRUE(image.ok()) << image.error().message;
    if (!image.ok()) return nullptr;
    name = (*image)->partitionName(1);
    EXPECT_TRUE(uitest::runUntil([&] { return mountable(name); }, kPatience));
    request(true, name);
    EXPECT_TRUE(mounted(name));
    return std::move(*image);
  }

  std::optional<platform::plist::Dictionary> description(const std::string& name) {
    auto disk = da::DADiskCreateFromBSDName(session, name);
    return disk ? da::DADiskCopyDescription(disk) : std::nullopt;
  }
  bool mountable(const std::string& name) {
    auto d = description(name);
    return d && d->count(da::kDADiskDescriptionVolumeMountableKey) &&
           d->at(da::kDADiskDescriptionVolumeMountableKey) == platform::plist::Value(true);
  }
  bool mounted(const std::string& name) {
    auto d = description(name);
    return d && d->count(da::kDADiskDescriptionVolumePathKey);
  }
  std::optional<std::string> mountPoint(const std::string& name) {
    auto d = description(name);
    if (!d || !d->count(da::kDADiskDescriptionVolumePathKey)) return std::nullopt;
    const auto* url = d->at(da::kDADiskDescriptionVolumePathKey).url();
    return url ? url->path() : std::nullopt;
  }
  void request(bool mount, const std::string& name) {
    std::atomic<bool> done = false;
    auto disk = da::DADiskCreateFromBSDName(session, name);
    auto callback = [&](const da::DADiskRef&, const da::DADissenterRef&) { done = true; };
    if (mount) {
      da::DADiskMount(disk, std::nullopt, 0, callback);
    } else {
      da::DADiskUnmount(disk, 0, callback);
    }
    ASSERT_TRUE(uitest::runUntil([&] { return done.load(); }, kPatience));
  }

  // The main screen loads: the delegate starts remounting.
  void loadMainScreen() {
    controller = DiskController::create();
    controller->setHelperConnectionFactory(helper->factory());
    auto options = apptest::quietDelegateOptions(helper->factory());
    options.diskController = [c = std::weak_ptr<DiskController>(controller)] { return c.lock(); };
    delegate = std::make_unique<AppDelegate>(std::move(options));
    delegate->applicationDidFinishLaunching();
    delegate->mainScreenDidLoad();
  }

  std::string consoleText() const {
    std::string text;
    for (const auto& line : lines()) text += line + "\n";
    return text;
  }

  std::vector<std::string> mountResults() const {
    std::vector<std::string> out;
    for (const auto& e : trackedEvents()) {
      if (e.name == "Startup_Mount_Result") out.push_back(e.properties.at("succeed"));
    }
    return out;
  }

  da::DASessionRef session;
  std::shared_ptr<ScriptedHelperTool> helper = ScriptedHelperTool::create();
  std::shared_ptr<DiskController> controller;
  std::unique_ptr<AppDelegate> delegate;
};

TEST_F(StartupSystemTest, AMountedVolumeIsMountedAgainWhenTheMainScreenLoads) {
  std::string name;
  auto image = ntfsVolume("QSTART", name);
  ASSERT_TRUE(image);

  loadMainScreen();
  ASSERT_TRUE(uitest::runUntil([&] { return !mountResults().empty(); }, kPatience))
      << consoleText();
  EXPECT_EQ(mountResults().front(), "yes");
  EXPECT_TRUE(mounted(name));
  EXPECT_TRUE(hasLine("\"diskAppearedAtAppLoad:" + name + "\""));
  EXPECT_TRUE(delegate->popover().isShown());
  request(false, name);
}

TEST_F(StartupSystemTest, ARefusedMountOpensTheMountFailedWindow) {
  std::string name;
  auto image = ntfsVolume("QREFUSE", name);
  ASSERT_TRUE(image);
  helper->enqueue(kMountLog, ScriptedHelperTool::reply(platform::xpc::OptionalString("no log"),
                                                       std::int32_t{0}));
  loadMainScreen();
  // Refused in this process, as an approval entry does.
  controller->addMountApproval(
      platform::plist::Dictionary{{da::kDADiskDescriptionVolumeNameKey, "QREFUSE"}},
      std::string("not now"));

  auto& window = MountFailedViewController::shared();
  ASSERT_TRUE(uitest::runUntil([&] { return window.isVisible(); }, kPatience)) << consoleText();
  EXPECT_NE(window.proDownloadTitle()->text().toStdString().find("QREFUSE"), std::string::npos)
      << window.proDownloadTitle()->text().toStdString();
  EXPECT_EQ(window.mediaBSDName(), std::optional<std::string>(name));
  EXPECT_EQ(helper->calls(kMountLog).size(), 1u);
  EXPECT_EQ(mountResults(), std::vector<std::string>{"no"});
  EXPECT_FALSE(mounted(name));
}

// A program working in the volume keeps the start-up unmount from taking it;
// the mount, tried anyway, finds the volume already there. The volume is
// mounted and healthy: it counts as mounted, with no window and no failure.
TEST_F(StartupSystemTest, AVolumeHeldBusyByAProgramCountsAsMounted) {
  std::string name;
  auto image = ntfsVolume("Busy Probe", name);
  ASSERT_TRUE(image);
  const auto point = mountPoint(name);
  ASSERT_TRUE(point);
  ProgramWorkingIn holder(*point);
  ASSERT_TRUE(uitest::runUntil([&] { return holder.runsIn(*point); }, kPatience));

  loadMainScreen();
  ASSERT_TRUE(uitest::runUntil([&] { return !mountResults().empty(); }, kPatience))
      << consoleText();
  uitest::runUntil([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(mountResults(), std::vector<std::string>{"yes"}) << consoleText();
  // The unmount was refused and the mount tried: the volume stayed.
  EXPECT_TRUE(hasLine("\"still mounted:" + name + "\"")) << consoleText();
  EXPECT_FALSE(MountFailedViewController::shared().isVisible());
  EXPECT_TRUE(helper->calls(kMountLog).empty());
  EXPECT_EQ(mountPoint(name), point);
  EXPECT_TRUE(delegate->popover().isShown());
  holder.stop();
  request(false, name);
}

}  // namespace
