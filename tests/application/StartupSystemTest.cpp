// The start-up remount on the real stack: NTFS loop volumes handled by
// udisks2 and ntfs-3g, the application delegate with its disk controller on
// them (the helper is scripted: only its mount log is asked for).
#include <gtest/gtest.h>

#include <QLabel>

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

}  // namespace
