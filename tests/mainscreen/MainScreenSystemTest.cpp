// The main screen over the real stack (udisks2 on the system bus, loop
// devices, the system's mount table): a mounted NTFS loop volume is listed
// with its label and usage, an unmount by another program updates the list,
// and a rename through the cell reaches the file system.
#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>

#include "app/disks/DiskController.hpp"
#include "app/ui/main/QWDiskCellView.hpp"
#include "app/ui/main/QWDiskTableView.hpp"
#include "app/ui/main/QWViewController.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"
#include "tests/application/AppTestEnvironment.hpp"
#include "tests/support/Blkid.hpp"
#include "tests/support/LoopImage.hpp"
#include "tests/support/SystemStack.hpp"

namespace {

namespace ts = quellon::testsupport;
using namespace std::chrono_literals;

class MainScreenSystemTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    QUELLON_REQUIRE_SYSTEM_STACK();
    platform::diskarb::scripted::ScriptedBackend::uninstall();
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
    screen = std::make_unique<QWViewController>(nullptr, controller, true);
    screen->resize(760, 370);
  }
  void TearDown() override {
    screen.reset();
    controller.reset();
    if (loop) (void)loop->detach();
    AppTest::TearDown();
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
  std::shared_ptr<app::disks::DiskController> controller;
  std::unique_ptr<QWViewController> screen;
};

TEST_F(MainScreenSystemTest, AMountedNtfsLoopVolumeIsListedWithLabelAndUsage) {
  ASSERT_TRUE(uitest::runUntil([&] { return listed() && listed()->isOpen(); }, 20s));
  ASSERT_TRUE(uitest::runUntil([&] { return screen->rowIndexForBSDName(bsd).has_value(); }, 5s));
  screen->selectRow(*screen->rowIndexForBSDName(bsd));
  EXPECT_EQ(screen->findChild<QLabel*>("volumeName")->text().toStdString(), "QLSYS");
  EXPECT_EQ(screen->findChild<QLabel*>("fileSystemName")->text().toStdString(), "NTFS");
  EXPECT_FALSE(screen->findChild<QLabel*>("freeSpaceLabel")->isHidden());
  auto* table = screen->findChild<QWDiskTableView*>("diskTableView");
  auto* cell = table->cellAt(*screen->rowIndexForBSDName(bsd));
  ASSERT_NE(cell, nullptr);
  // A fresh NTFS volume holds its own metadata: some of it is used.
  EXPECT_GT(cell->fractionUsed(), 0.0);
  EXPECT_LT(cell->fractionUsed(), 1.0);
}

TEST_F(MainScreenSystemTest, AnUnmountByAnotherProgramUpdatesTheList) {
  ASSERT_TRUE(uitest::runUntil([&] { return listed() && listed()->isOpen(); }, 20s));
  ASSERT_TRUE(uitest::runUntil([&] { return screen->rowIndexForBSDName(bsd).has_value(); }, 5s));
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

TEST_F(MainScreenSystemTest, RenameThroughTheCellChangesTheLabelAndRemounts) {
  ASSERT_TRUE(uitest::runUntil([&] { return listed() && listed()->isOpen(); }, 20s));
  ASSERT_TRUE(uitest::runUntil([&] { return screen->rowIndexForBSDName(bsd).has_value(); }, 5s));
  auto* table = screen->findChild<QWDiskTableView*>("diskTableView");
  auto* cell = table->cellAt(*screen->rowIndexForBSDName(bsd));
  ASSERT_NE(cell, nullptr);
  cell->actionRenameVolume();
  cell->findChild<QLineEdit*>("volumeNameField")->setText(QStringLiteral(" Renamed "));
  cell->controlTextDidEndEditing();
  ASSERT_TRUE(uitest::runUntil([&] { return count("Rename_Result") == 1; }, 30s));
  EXPECT_TRUE(uitest::runUntil([&] { return ts::blkidValue(device, "LABEL") == "Renamed"; }, 10s));
  EXPECT_TRUE(uitest::runUntil([&] { return listed() && listed()->isOpen(); }, 20s));
  bool succeeded = false;
  for (const auto& e : trackedEvents())
    if (e.name == "Rename_Result") succeeded = e.properties.at("succeed") == "yes";
  EXPECT_TRUE(succeeded);
}

}  // namespace
