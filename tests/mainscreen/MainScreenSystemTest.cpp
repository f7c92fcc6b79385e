// The main screen over the real stack (udisks2 on the system bus, loop
// devices, the system's mount table, the helper on its private bus): a
// mounted NTFS loop volume is listed with its label and usage, an unmount by
// another program updates the list, and a rename, a repair, an erase and an
// eject through the screen reach the disk.
#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <filesystem>
#include <fstream>

#include "app/disks/DiskController.hpp"
#include "app/ui/main/QWDiskCellView.hpp"
#include "app/ui/main/QWDiskTableView.hpp"
#include "app/ui/main/QWViewController.hpp"
#include "platform/foundation/ByteCountFormatter.hpp"
#include "quellon/HelperTestPaths.hpp"
#include "tests/application/RealStackAppTest.hpp"
#include "tests/support/Blkid.hpp"
#include "tests/support/LoopImage.hpp"
#include "tests/support/MountTable.hpp"
#include "tests/support/SystemStack.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = quellon::testsupport;
using namespace std::chrono_literals;

class MainScreenSystemTest : public apptest::RealStackAppTest {
 protected:
  void SetUp() override {
    RealStackAppTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto& hooks = QWViewController::hooks();
    hooks = {};
    hooks.showRepairInformation = [this](const std::string& text, QWidget*) {
      repairTexts.push_back(text);
    };
    auto image = ts::LoopImage::withPartitions("gpt", {{{"ntfs", "QLSYS"}, 0}});
    QUELLON_REQUIRE_SETUP(image.ok(), image.ok() ? "" : image.error().message);
    loop = std::move(image).value();
    auto node = loop->waitForPartition(1);
    QUELLON_REQUIRE_SETUP(node.ok(), "no partition node");
    device = *node;
    bsd = loop->partitionName(1);
    auto mounted = ts::runProgram("udisksctl", {"mount", "--no-user-interaction", "-b", device});
    QUELLON_REQUIRE_SETUP(mounted.ok(), mounted.ok() ? "" : mounted.error().message);
    controller = app::disks::DiskController::create();
    controller->setDiskUtilPath(quellon::helper_test::kDiskutil);
    screen = std::make_unique<QWViewController>(nullptr, controller, true);
    screen->resize(760, 370);
  }
  void TearDown() override {
    screen.reset();
    QWViewController::hooks() = {};
    waitForPendingRequests();
    if (controller) controller->unregisterCallbacks();
    controller.reset();
    if (loop) (void)loop->detach();
    RealStackAppTest::TearDown();
  }
  // The list's cell that shows the test's volume; null while none does.
  QWDiskCellView* cell() {
    auto* table = screen->findChild<QWDiskTableView*>("diskTableView");
    for (int row = 0; table && row < table->count(); ++row) {
      auto* shown = table->cellAt(row);
      if (shown && shown->disk() && shown->disk()->bsdName() == bsd) return shown;
    }
    return nullptr;
  }
  // Waits until the screen's list shows the test's volume mounted: the disk
  // layer knows it a moment before the list has been reloaded.
  bool shownMounted() {
    return uitest::runUntil([&] { return cell() && cell()->disk()->isOpen(); }, 20s);
  }
  // Waits until the test's volume is listed, mounted, and presented.
  void presentMountedVolume() {
    ASSERT_TRUE(shownMounted());
    screen->selectRow(*screen->rowIndexForBSDName(bsd));
    ASSERT_EQ(screen->presentedBsdName(), bsd);
  }
  bool succeeded(const std::string& event) {
    bool yes = false;
    for (const auto& e : trackedEvents())
      if (e.name == event)
        yes = e.properties.count("succeed") && e.properties.at("succeed") == "yes";
    return yes;
  }
  app::disks::DiskPtr listed() {
    for (const auto& disk : controller->visibleDisks())
      if (disk->bsdName() == bsd) return disk;
    return nullptr;
  }
  std::size_t count(const std::string& name) {
    std::size_t n = 0;
    for (const auto& e : trackedEvents()) n += e.name == name;
    return n;
  }

  std::unique_ptr<ts::LoopImage> loop;
  std::string device, bsd;
  std::vector<std::string> repairTexts;
  std::shared_ptr<app::disks::DiskController> controller;
  std::unique_ptr<QWViewController> screen;
};

TEST_F(MainScreenSystemTest, AMountedNtfsLoopVolumeIsListedWithLabelAndUsage) {
  ASSERT_NO_FATAL_FAILURE(presentMountedVolume());
  EXPECT_EQ(screen->findChild<QLabel*>("volumeName")->text().toStdString(), "QLSYS");
  EXPECT_EQ(screen->findChild<QLabel*>("fileSystemName")->text().toStdString(), "NTFS");
  EXPECT_FALSE(screen->findChild<QLabel*>("freeSpaceLabel")->isHidden());
  // A fresh NTFS volume holds its own metadata: some of it is used.
  EXPECT_GT(cell()->fractionUsed(), 0.0);
  EXPECT_LT(cell()->fractionUsed(), 1.0);
}

TEST_F(MainScreenSystemTest, AnUnmountByAnotherProgramUpdatesTheList) {
  ASSERT_TRUE(shownMounted());
  ASSERT_TRUE(ts::runProgram("udisksctl", {"unmount", "--no-user-interaction", "-b", device}).ok());
  ASSERT_TRUE(uitest::runUntil([&] { return count("Disk_Unmounted") == 1; }, 20s));
  ASSERT_TRUE(uitest::runUntil(
      [&] {
        auto disk = listed();
        return !disk || !disk->isOpen();
      },
      10s));
  // A loop volume that is not mounted is not listed; any other one shows
  // its row as not mounted.
  auto row = screen->rowIndexForBSDName(bsd);
  if (row) {
    screen->selectRow(*row);
    EXPECT_EQ(screen->findChild<QLabel*>("mountedDescLabel")->text().toStdString(), "Not mounted");
  }
}

TEST_F(MainScreenSystemTest, AMountByAnotherProgramBringsTheRowBack) {
  ASSERT_NO_FATAL_FAILURE(presentMountedVolume());
  ASSERT_TRUE(ts::runProgram("udisksctl", {"unmount", "--no-user-interaction", "-b", device}).ok());
  ASSERT_TRUE(uitest::runUntil([&] { return count("Disk_Unmounted") == 1; }, 20s));
  ASSERT_TRUE(ts::runProgram("udisksctl", {"mount", "--no-user-interaction", "-b", device}).ok());
  EXPECT_TRUE(uitest::runUntil([&] { return count("Disk_Mounted") == 1; }, 20s));
  EXPECT_TRUE(shownMounted()) << "the list shows the volume mounted again";
}

TEST_F(MainScreenSystemTest, RenameThroughTheCellChangesTheLabelAndRemounts) {
  ASSERT_TRUE(shownMounted());
  auto* renamed = cell();
  renamed->actionRenameVolume();
  renamed->findChild<QLineEdit*>("volumeNameField")->setText(QStringLiteral(" Renamed "));
  renamed->controlTextDidEndEditing();
  ASSERT_TRUE(uitest::runUntil([&] { return count("Rename_Result") == 1; }, 30s));
  EXPECT_TRUE(uitest::runUntil([&] { return ts::blkidValue(device, "LABEL") == "Renamed"; }, 10s));
  EXPECT_TRUE(uitest::runUntil([&] { return listed() && listed()->isOpen(); }, 20s));
  bool succeeded = false;
  for (const auto& e : trackedEvents())
    if (e.name == "Rename_Result") succeeded = e.properties.at("succeed") == "yes";
  EXPECT_TRUE(succeeded);
}

TEST_F(MainScreenSystemTest, RepairThroughTheScreenRunsTheCheckerAndRemounts) {
  ASSERT_NO_FATAL_FAILURE(presentMountedVolume());
  screen->repairSelectedDisk();
  EXPECT_TRUE(screen->isBusy(bsd));
  ASSERT_TRUE(uitest::runUntil([&] { return !repairTexts.empty(); }, 120s));
  ASSERT_TRUE(uitest::runUntil([&] { return !screen->isBusy(bsd); }, 30s));
  EXPECT_TRUE(succeeded("Repair_Result"));
  // The checker's own report is in the information text, after the
  // screen's lines.
  const auto& text = repairTexts.back();
  EXPECT_NE(text.find("NTFS volume version is"), std::string::npos) << text;
  EXPECT_NE(text.find("processed successfully"), std::string::npos) << text;
  EXPECT_TRUE(uitest::runUntil([&] { return ts::mountPointOf(device).has_value(); }, 20s))
      << "mounted again";
  EXPECT_TRUE(uitest::runUntil([&] { return listed() && listed()->isOpen(); }, 20s));
  EXPECT_EQ(repairTexts.size(), 1u);
}

TEST_F(MainScreenSystemTest, EraseToNtfsThroughTheScreenGivesANewNtfsVolume) {
  ASSERT_NO_FATAL_FAILURE(presentMountedVolume());
  // A file on the old volume that the erase must not leave behind.
  const auto before = ts::mountPointOf(device);
  ASSERT_TRUE(before);
  std::ofstream(*before / "marker.txt") << "old volume";
  ASSERT_TRUE(fs::exists(*before / "marker.txt"));
  // The confirmation names the volume, its device and its size.
  const auto size = platform::foundation::fileByteCountString(
      static_cast<std::int64_t>(listed()->mediaSize().value_or(0)));
  alerts->expect("Erase “QLSYS (/dev/" + bsd + ", " + size + ")”?");
  screen->handleEraseMenuItemAction(static_cast<int>(QWViewController::EraseType::NTFS));
  EXPECT_TRUE(alerts->pending().empty());
  ASSERT_TRUE(uitest::runUntil([&] { return count("Erase_Result") == 1; }, 120s));
  ASSERT_TRUE(uitest::runUntil([&] { return !screen->isBusy(bsd); }, 30s));
  EXPECT_TRUE(succeeded("Erase_Result"));
  EXPECT_EQ(ts::blkidValue(device, "TYPE"), "ntfs");
  EXPECT_EQ(ts::blkidValue(device, "LABEL"), "QLSYS") << "the volume keeps its name";
  ASSERT_TRUE(uitest::runUntil([&] { return ts::mountPointOf(device).has_value(); }, 20s))
      << "mounted again";
  EXPECT_FALSE(fs::exists(*ts::mountPointOf(device) / "marker.txt")) << "the old volume is gone";
  EXPECT_TRUE(uitest::runUntil([&] { return listed() && listed()->isOpen(); }, 20s));
  EXPECT_TRUE(alerts->pending().empty());
}

TEST_F(MainScreenSystemTest, EjectThroughTheCellDetachesTheLoopDeviceAndTheRowGoes) {
  ASSERT_NO_FATAL_FAILURE(presentMountedVolume());
  const fs::path backing = "/sys/block/" + loop->name() + "/loop/backing_file";
  ASSERT_TRUE(fs::exists(backing));
  cell()->actionEject();
  ASSERT_TRUE(uitest::runUntil([&] { return count("Eject_Result") == 1; }, 60s));
  EXPECT_TRUE(succeeded("Eject_Result"));
  EXPECT_TRUE(uitest::runUntil([&] { return !fs::exists(backing); }, 20s))
      << loop->device() << " is still attached";
  if (!fs::exists(backing)) loop->forgetDevice();  // nothing left to detach
  EXPECT_TRUE(uitest::runUntil([&] { return !cell(); }, 20s)) << "the row is still there";
  EXPECT_EQ(listed(), nullptr);
  EXPECT_FALSE(ts::mountPointOf(device).has_value());
}

}  // namespace
