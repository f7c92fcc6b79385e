// Erase, repair and the driver's state end to end: the disk controller on
// udisks2, the helper started by D-Bus activation on a private bus, loop
// devices over images made here.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Capture.hpp"
#include "app/disks/DiskController.hpp"
#include "app/helperclient/KextInstallStateDetectable.hpp"
#include "app/settings/SettingsKeys.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/plist/File.hpp"
#include "quellon/BundleLayout.hpp"
#include "quellon/HelperTestPaths.hpp"
#include "tests/support/Blkid.hpp"
#include "tests/support/HelperTestBus.hpp"
#include "tests/support/LoopImage.hpp"
#include "tests/support/MountTable.hpp"
#include "tests/support/SystemStack.hpp"

using namespace app::disks;
using namespace app::helperclient;
namespace settings = app::settings;
using namespace app::settings;

namespace {

namespace fs = std::filesystem;
namespace ts = quellon::testsupport;
namespace plist = platform::plist;
using namespace std::chrono_literals;
using platform::foundation::Bundle;
using privops_test::Capture;
using privops_test::Event;
using privops_test::Waiter;
using quellon::testsupport::blkidValue;
using quellon::testsupport::HelperTestBus;
using quellon::testsupport::LoopImage;
using Kind = PrivilegedDiskOperationError::Kind;

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The NTFS volume flags ("0x0001 DIRTY"), or why they cannot be read.
std::string volumeFlags(const std::string& device) {
  auto flags = quellon::testsupport::ntfsVolumeFlags(device);
  return flags.ok() ? *flags : flags.error().message;
}

// Whether the kernel (or FUSE, for ntfs-3g) mounts this type here.
bool kernelMounts(const std::string& type) {
  if (type == "ntfs") return true;  // ntfs-3g through FUSE
  std::ifstream filesystems("/proc/filesystems");
  std::string line;
  while (std::getline(filesystems, line))
    if (line.find(type) != std::string::npos) return true;
  return false;
}

class LaunchDelegate : public KextInstallStateDetectable {};

class PrivilegedSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUELLON_REQUIRE_SYSTEM_STACK();
    auto started = HelperTestBus::start();
    QUELLON_REQUIRE_SETUP(started.ok(), started.ok() ? "" : started.error().message);
    bus_ = std::move(started).value();
    std::string tmpl = (fs::temp_directory_path() / "privops-system-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    useBundle("/usr/bin/ntfs-3g");
    controller_ = DiskController::create();
    // The build-tree helper runs the tools built here.
    controller_->setDiskUtilPath(quellon::helper_test::kDiskutil);
  }

  void TearDown() override {
    if (controller_) controller_->unregisterCallbacks();
    controller_.reset();
    image_.reset();  // unmounts and detaches
    bus_.reset();
    Bundle::setMainBundle(nullptr);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // The main bundle: the driver at `driverPath`, the helper's test tools.
  void useBundle(const std::string& driverPath) {
    const fs::path app = dir_ / ("Q" + std::to_string(++bundles_) + ".app");
    fs::create_directories(app / "Contents" / "Resources" / "en.lproj");
    const plist::Dictionary info{
        {std::string(settings::kFsInstallPath), driverPath},
        {std::string(settings::kNewNtfsExecutablePath), quellon::helper_test::kNtfsFormatter},
        {std::string(settings::kNtfsCheckerExecutablePath), quellon::helper_test::kNtfsChecker},
        {std::string(settings::kKextInstallPath), "fuse"},
    };
    ASSERT_TRUE(plist::writeFile(app / "Contents" / "Info.plist", info).ok());
    fs::copy_file(
        fs::path(QUELLON_APP_BUNDLE_DIR) / "Contents/Resources/en.lproj/Localizable.strings",
        app / "Contents/Resources/en.lproj/Localizable.strings");
    Bundle::setMainBundle(Bundle::open(app).value());
  }

  DiskPtr known(const std::string& bsdName) const {
    for (const auto& disk : controller_->knownDisks())
      if (disk->bsdName() == bsdName) return disk;
    return nullptr;
  }

  // An NTFS image, changed by `prepare` before it is attached, and known to
  // the controller.
  DiskPtr ntfsVolume(
      const std::string& label,
      const std::function<platform::Result<void>(const std::string&)>& prepare = nullptr) {
    auto file = LoopImage::makeImageFile({"ntfs", label}, 64 * LoopImage::kMiB);
    if (!file.ok()) {
      ADD_FAILURE() << file.error().message;
      return nullptr;
    }
    if (prepare) {
      if (auto prepared = prepare(*file); !prepared.ok()) {
        ADD_FAILURE() << prepared.error().message;
        fs::remove(*file);
        return nullptr;
      }
    }
    auto made = LoopImage::attachFile(*file);
    if (!made.ok()) {
      ADD_FAILURE() << made.error().message;
      return nullptr;
    }
    image_ = std::move(made).value();
    DiskPtr disk;
    EXPECT_TRUE(waitUntil([&] { return (disk = known(image_->name())) && disk->volumeKind(); }))
        << "the controller never saw " << image_->device();
    return disk;
  }

  // An NTFS image, known to the controller and mounted through it.
  DiskPtr mountedNtfsVolume(
      const std::string& label,
      const std::function<platform::Result<void>(const std::string&)>& prepare = nullptr) {
    DiskPtr disk = ntfsVolume(label, prepare);
    if (!disk) return nullptr;
    Waiter<bool> done;
    controller_->mountDisk(disk, [&](const DiskResult& r) { done(r.ok()); });
    EXPECT_EQ(done.wait(20s), true) << "mount of " << image_->device();
    EXPECT_TRUE(waitUntil([&] { return ts::mountPointOf(image_->device()).has_value(); }));
    return disk;
  }

  // Unmounts through the controller and hands the result to `then`.
  PrivilegedDiskOperationResult afterUnmount(
      const DiskPtr& disk,
      const std::function<void(const DiskResult&, PrivilegedDiskOperations::Completion)>& then) {
    auto waiter = std::make_shared<Waiter<PrivilegedDiskOperationResult>>();
    controller_->unmountDisk(disk, [then, waiter](const DiskResult& unmount) {
      then(unmount, [waiter](const PrivilegedDiskOperationResult& r) { (*waiter)(r); });
    });
    auto result = waiter->wait(120s);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(waiter->count(), 1u);
    if (!result) {
      ADD_FAILURE() << "no result";
      return PrivilegedDiskOperationResult::failure(
          PrivilegedDiskOperationError::of(Kind::DiskNotWriable));
    }
    return *result;
  }

  Capture capture_;
  std::unique_ptr<HelperTestBus> bus_;
  std::shared_ptr<DiskController> controller_;
  std::unique_ptr<LoopImage> image_;
  fs::path dir_;
  int bundles_ = 0;
};

TEST_F(PrivilegedSystemTest, RepairsAMountedNtfsVolume) {
  // A volume marked dirty (plain ntfsfix marks it so, for Windows to check).
  auto disk = mountedNtfsVolume("QREPAIR", [](const std::string& image) -> platform::Result<void> {
    auto marked = quellon::testsupport::runProgram("ntfsfix", {image});
    if (!marked.ok()) return marked.error();
    return {};
  });
  ASSERT_TRUE(disk);
  ASSERT_EQ(volumeFlags(image_->device()), "0x0001 DIRTY");
  const auto result = afterUnmount(disk, [&](const DiskResult& r, auto done) {
    controller_->repairAfterUnmount(r, disk, done);
  });
  ASSERT_TRUE(result.ok()) << result.error().localizedDescription();
  EXPECT_NE(result.value(), "NA") << "the checker's output comes back";
  EXPECT_EQ(capture_.events(), (std::vector<Event>{{"Repair_Result", {{"succeed", "yes"}}}}));
  EXPECT_TRUE(capture_.hasLine("\"unmount success\""));
  EXPECT_TRUE(waitUntil([&] { return ts::mountPointOf(image_->device()).has_value(); }))
      << "mounted again";
  EXPECT_TRUE(bus_->helperPid().has_value()) << "the helper was started by activation";
  EXPECT_EQ(controller_->helperToolConnection(), nullptr) << "the check ends the connection";
  EXPECT_EQ(volumeFlags(image_->device()), "0x0000")
      << "a repaired volume is no longer marked dirty";
}

// ntfsfix fails on a hibernated volume with "Operation not permitted", which
// the reply rule would take for a missing Full Disk Access; the checker says
// what is wrong instead, and the user sees its words.
TEST_F(PrivilegedSystemTest, RepairOfAHibernatedVolumeSaysSo) {
  auto disk = ntfsVolume("QHIBER", quellon::testsupport::markNtfsHibernated);
  ASSERT_TRUE(disk);
  Waiter<PrivilegedDiskOperationResult> repaired;
  controller_->repairDisk(disk, false,
                          [&](const PrivilegedDiskOperationResult& r) { repaired(r); });
  const auto result = repaired.wait(120s);
  ASSERT_TRUE(result);
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().kind(), Kind::CommandFaileWithError);
  const std::string text = result->error().localizedDescription();
  EXPECT_NE(text.find(image_->device() + " is hibernated"), std::string::npos) << text;
  EXPECT_EQ(capture_.events(),
            (std::vector<Event>{{"Repair_Result", {{"succeed", "no"}, {"reason", text}}}}));
}

struct EraseCase {
  const char* name;
  bool asNTFS;
  const char* type;  // blkid TYPE afterwards
};

class EraseSystemTest : public PrivilegedSystemTest,
                        public ::testing::WithParamInterface<EraseCase> {};

TEST_P(EraseSystemTest, ErasesAMountedVolumeAndMountsItAgain) {
  const auto& c = GetParam();
  auto disk = mountedNtfsVolume("QERASE");
  ASSERT_TRUE(disk);
  // A file on the old volume that the erase must not leave behind.
  const auto before = ts::mountPointOf(image_->device());
  ASSERT_TRUE(before);
  std::ofstream(*before / "marker.txt") << "old volume";
  ASSERT_TRUE(fs::exists(*before / "marker.txt"));

  const auto result = afterUnmount(disk, [&](const DiskResult& r, auto done) {
    controller_->eraseAfterUnmount(r, disk, c.asNTFS, done);
  });
  ASSERT_TRUE(result.ok()) << result.error().localizedDescription();
  EXPECT_EQ(capture_.events(), (std::vector<Event>{{"Erase_Result", {{"succeed", "yes"}}}}));
  EXPECT_EQ(blkidValue(image_->device(), "TYPE"), c.type);
  EXPECT_EQ(blkidValue(image_->device(), "LABEL"), "QERASE") << "the display name is the new name";
  // The controller's description shows the new file system.
  EXPECT_TRUE(waitUntil([&] {
    auto now = known(image_->name());
    if (!now) return false;
    now->refreshDescriptions();
    auto kind = now->volumeKind().value_or("");
    std::transform(kind.begin(), kind.end(), kind.begin(), ::tolower);
    return kind.find(c.type) != std::string::npos;
  })) << "volume kind "
      << known(image_->name())->volumeKind().value_or("none");

  // The disk is mounted again after the helper's reply.
  EXPECT_TRUE(waitUntil([&] {
    const auto lines = capture_.lines();
    auto unmounted = std::find(lines.begin(), lines.end(), "\"unmount success\"");
    return unmounted != lines.end() &&
           std::find(unmounted, lines.end(), "diskMountCallback") != lines.end();
  })) << "a mount was requested after the erase";
  if (!kernelMounts(c.type)) {
    // udisks2 mounts with the kernel's driver; without it the new volume
    // stays unmounted here (the mount request above was refused).
    std::cerr << "note: no " << c.type << " in /proc/filesystems; the remount is not checked\n";
    return;
  }
  EXPECT_TRUE(waitUntil([&] { return ts::mountPointOf(image_->device()).has_value(); }))
      << "mounted again";
  const auto after = ts::mountPointOf(image_->device());
  ASSERT_TRUE(after);
  EXPECT_FALSE(fs::exists(*after / "marker.txt")) << "a fresh file system";
}

INSTANTIATE_TEST_SUITE_P(Kinds, EraseSystemTest,
                         ::testing::Values(EraseCase{"ToNtfs", true, "ntfs"},
                                           EraseCase{"ToExfat", false, "exfat"}),
                         [](const auto& param) { return std::string(param.param.name); });

// Refusals that never reach the helper: it is not even started.
TEST_F(PrivilegedSystemTest, RefusalsBeforeTheHelper) {
  auto disk = mountedNtfsVolume("QREFUSE");
  ASSERT_TRUE(disk);

  // The system disk (the volume at "/" where there is one, else this volume
  // marked as the system disk).
  DiskPtr system = controller_->systemDisk();
  if (!system) system = Disk::create(disk->diskRef(), /*isSystem=*/true);
  Waiter<PrivilegedDiskOperationResult> erased;
  controller_->eraseDisk(system, true, false,
                         [&](const PrivilegedDiskOperationResult& r) { erased(r); });
  auto result = erased.wait(0ms);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error().kind(), Kind::SystemDiskError);

  // No driver where the bundle says.
  useBundle((dir_ / "no-such-driver").string());
  Waiter<PrivilegedDiskOperationResult> repaired;
  controller_->repairDisk(disk, false,
                          [&](const PrivilegedDiskOperationResult& r) { repaired(r); });
  result = repaired.wait(0ms);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error().kind(), Kind::DriverNotInstalled);
  useBundle("/usr/bin/ntfs-3g");

  // An unmount refused by an approval entry.
  controller_->addUnmountApproval(disk, std::string("kept mounted by the test"));
  const auto refused = afterUnmount(disk, [&](const DiskResult& r, auto done) {
    controller_->eraseAfterUnmount(r, disk, false, done);
  });
  controller_->removeUnmountApproval(disk);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), Kind::UnmountFailed);
  EXPECT_TRUE(capture_.hasLineStartingWith("\"unmount Error:"));
  EXPECT_TRUE(ts::mountPointOf(image_->device()).has_value());

  EXPECT_EQ(capture_.events(),
            (std::vector<Event>{
                {"Erase_Result", {{"succeed", "no"}, {"reason", "System Disk Can Not Be Erased"}}},
                {"Repair_Result", {{"succeed", "no"}, {"reason", "Driver Not Install"}}}}));
  EXPECT_FALSE(bus_->helperPid().has_value()) << "no request reached the helper";
  EXPECT_EQ(controller_->helperToolConnection(), nullptr);
}

// The launch requests: the driver's kernel side (FUSE here) is loaded, and
// the loaded-extension dictionary lists it.
TEST_F(PrivilegedSystemTest, InstallStateAndLoadedExtensions) {
  LaunchDelegate delegate;
  delegate.connectToHelperTool();
  Waiter<std::optional<shared::KernelInstallState>> state;
  delegate.detectKextInstallState([&](const app::helperclient::InstallStateResult& r) {
    state(r.ok() ? std::optional(r.value()) : std::nullopt);
  });
  ASSERT_EQ(state.wait(30s), std::optional(std::optional(shared::KernelInstallState::loaded)));
  EXPECT_TRUE(capture_.hasLine("\"OSStatus from KextManagerLoadKextWithURL was: 0\""));
  EXPECT_TRUE(waitUntil([&] { return delegate.helperToolConnection() == nullptr; }, 5s));

  delegate.connectToHelperTool();
  Waiter<std::optional<plist::Dictionary>> infos;
  delegate.getLoadedKernelExtensionInfos(
      std::nullopt, [&](std::optional<plist::Dictionary> d) { infos(std::move(d)); });
  auto got = infos.wait(30s);
  ASSERT_TRUE(got && *got);
  auto fuse = (*got)->find("fuse");
  ASSERT_NE(fuse, (*got)->end());
  const auto* info = fuse->second.dictionary();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->at("CFBundleIdentifier"), plist::Value("fuse"));
  EXPECT_EQ(info->at("OSBundleStarted"), plist::Value(true));
  EXPECT_TRUE(waitUntil([&] { return delegate.helperToolConnection() == nullptr; }, 5s));
}

}  // namespace
