// The popover's main screen drawn offscreen into PNG files under the build
// tree: with three disks (the system disk, a mounted NTFS volume with usage,
// an unmounted exFAT volume), one per presented disk, the size area framed
// on all sides; a running repair; an empty list and a name as long as NTFS
// allows.
#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QLabel>

#include <filesystem>

#include "app/ui/controls/ElidingLabel.hpp"
#include "app/ui/controls/ElidingLineEdit.hpp"
#include "app/ui/main/QWDiskCellView.hpp"
#include "app/ui/main/QWDiskTableView.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"
#include "platform/xpc/Wire.hpp"
#include "tests/mainscreen/MainScreenFixture.hpp"

namespace mainscreen_test {
namespace {

namespace da = platform::diskarb;
using Scripted = da::scripted::ScriptedBackend;

void save(QWidget& widget, const std::string& name) {
  QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(Qt::transparent);
  widget.render(&image);
  const std::filesystem::path out = QUELLON_SCREENSHOT_DIR;
  std::filesystem::create_directories(out);
  ASSERT_TRUE(image.save(QString::fromStdString((out / name).string())));
}

TEST_F(MainScreenTest, DrawsThePopoverWithThreeDisks) {
  auto system = Scripted::wholeDisk("sda", 256ull << 30);
  system.drive->connectionBus = "";
  system.drive->removable = system.drive->mediaRemovable = false;
  disks->put(system);
  auto root = Scripted::volume("sda1", system, 1, "ext4", "root");
  root.mountPoints = {"/"};
  disks->put(root);
  auto ntfs = addVolume("sdb", "sdb1", "ntfs", "Archive", true, 64ull << 30);
  const auto free = std::filesystem::space(ntfs.mountPoints[0]).available;
  disks->change("sdb1", [&](da::DiskFacts& f) { f.size = free + free * 3 / 2; });
  addVolume("sdc", "sdc1", "exfat", "CAMERA", false, 128ull << 30);
  ASSERT_TRUE(uitest::runUntil([&] { return controller->visibleDisks().size() >= 3; }));
  ASSERT_TRUE(uitest::runUntil([&] { return controller->visibleDisks().back()->mediaSize() > 0; }));

  auto& s = screen();
  s.show();
  const std::filesystem::path out = QUELLON_SCREENSHOT_DIR;
  std::filesystem::create_directories(out);
  const auto listed = controller->visibleDisks();
  for (std::size_t row = 0; row < listed.size(); ++row) {
    s.selectRow(static_cast<int>(row));
    uitest::runUntil([] { return false; }, std::chrono::milliseconds(100));
    QImage image(s.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    s.render(&image);
    const auto name = listed[row]->bsdName().value_or("none");
    const auto file = out / ("main-screen-" + std::to_string(row) + "-" + name + ".png");
    ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
    EXPECT_EQ(s.findChild<QLabel*>("deviceIdentifier")->text().toStdString(), name);
  }
  EXPECT_EQ(s.findChild<QWDiskTableView*>("diskTableView")->count(),
            static_cast<int>(listed.size()));

  // The size area has its whole frame, grey 205 on all four sides.
  auto* sizes = s.findChild<QWidget*>("totalSpaceBgView");
  ASSERT_TRUE(sizes && sizes->isVisible());
  QImage area(sizes->size(), QImage::Format_ARGB32);
  area.fill(Qt::white);
  sizes->render(&area, QPoint(), QRegion(), QWidget::DrawWindowBackground);
  const int w = area.width(), h = area.height();
  const QPoint edges[] = {{w / 2, 0}, {w / 2, h - 1}, {0, h / 2}, {w - 1, h / 2}};
  for (const QPoint& at : edges) {
    EXPECT_EQ(area.pixelColor(at).name().toStdString(), QColor(205, 205, 205).name().toStdString())
        << "the frame at " << at.x() << "," << at.y();
  }
}

TEST_F(MainScreenTest, DrawsARunningRepairAndItsInformationPopover) {
  addVolume("sdb", "sdb1", "ntfs", "Archive", true, 64ull << 30);
  addVolume("sdc", "sdc1", "exfat", "CAMERA", false, 128ull << 30);
  ASSERT_TRUE(waitListed(2));
  QWViewController::hooks().showRepairInformation = nullptr;  // the screen's own popover
  auto& s = screen();
  s.show();
  present("sdb1");
  helper->suspendReplies();
  helper->enqueue(kFda, app::helperclient::ScriptedHelperTool::reply(true));
  helper->enqueue(kCheck,
                  app::helperclient::ScriptedHelperTool::reply(
                      platform::xpc::OptionalString("NTFS volume version is 3.1.\n"
                                                    "Checking the volume: OK\n"
                                                    "NTFS partition /dev/sdb1 was processed "
                                                    "successfully."),
                      std::int32_t{0}));
  s.repairSelectedDisk();
  uitest::runUntil([] { return false; }, std::chrono::milliseconds(700));
  EXPECT_TRUE(s.isBusy("sdb1"));
  EXPECT_FALSE(s.findChild<QWidget*>("actionRepair")->isEnabled());
  save(s, "main-screen-repairing.png");

  helper->resumeReplies();
  QWidget* info = nullptr;
  ASSERT_TRUE(uitest::runUntil([&] {
    for (auto* top : QApplication::topLevelWidgets()) {
      if (auto* field = top->findChild<QWidget*>("infoMsgTextField"); field && top->isVisible())
        info = top;
    }
    return info != nullptr && !s.isBusy("sdb1");
  }));
  save(*info, "repair-information.png");
  save(s, "main-screen-repaired.png");
}

// A name as long as NTFS allows and the empty list: the screen keeps the
// size it was laid out for (the popover takes its content's size), and the
// pictures show how the long name is cut.
TEST_F(MainScreenTest, ALongNameAndAnEmptyListKeepTheScreensSize) {
  auto& s = screen();
  s.show();
  save(s, "main-screen-empty.png");

  addVolume("sdb", "sdb1", "ntfs", "DATA", true, 64ull << 30);
  ASSERT_TRUE(uitest::runUntil([&] { return s.presentedBsdName() == "sdb1"; }));
  const QSize designed = s.sizeHint();
  const std::string longName =
      "Family photos and videos from the summer holidays, scanned letters and the "
      "tax papers of 2026";
  const std::string longMountPoint = "/media/anna/" + longName;
  // Renamed elsewhere; the screen reads it when it shows again.
  disks->change("sdb1", [&](da::DiskFacts& f) {
    f.idLabel = longName;
    f.mountPoints = {longMountPoint};
  });
  ASSERT_TRUE(uitest::runUntil([&] {
    s.reloadDiskList();
    return s.findChild<QLabel*>("volumeName")->text().toStdString() == longName;
  }));
  uitest::runUntil([] { return false; }, std::chrono::milliseconds(100));
  save(s, "main-screen-long-name.png");
  EXPECT_EQ(s.sizeHint(), designed) << "a long name changes the popover's size";
  // The pane's title ends with an ellipsis where it is cut, not mid-letter.
  auto* title = s.findChild<ui::ElidingLabel*>("volumeName");
  ASSERT_NE(title, nullptr);
  const QString shown = title->shownText();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Family photos"))) << shown.toStdString();
  EXPECT_EQ(title->toolTip().toStdString(), longName);

  // So do the list cell's name (under its rename button) and the pane's
  // mount-point line, each with the whole text as its tooltip.
  auto* cell = s.findChild<QWDiskCellView*>();
  ASSERT_NE(cell, nullptr);
  auto* name = cell->findChild<ui::ElidingLineEdit*>("volumeNameField");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text().toStdString(), longName);
  const QString cellShown = name->shownText();
  EXPECT_TRUE(cellShown.endsWith(QChar(0x2026))) << cellShown.toStdString();
  EXPECT_TRUE(cellShown.startsWith(QStringLiteral("Family"))) << cellShown.toStdString();
  EXPECT_LE(name->fontMetrics().horizontalAdvance(cellShown), name->width());
  EXPECT_EQ(name->toolTip().toStdString(), longName);
  auto* mountPoint = s.findChild<ui::ElidingLabel*>("mountPointLabel");
  ASSERT_NE(mountPoint, nullptr);
  const QString line = mountPoint->shownText();
  EXPECT_TRUE(line.contains(QChar(0x2026))) << line.toStdString();
  EXPECT_LE(mountPoint->fontMetrics().horizontalAdvance(line), mountPoint->contentsRect().width());
  EXPECT_TRUE(mountPoint->toolTip().contains(QString::fromStdString(longMountPoint)))
      << mountPoint->toolTip().toStdString();
  // The end of the path stays in sight.
  EXPECT_TRUE(line.endsWith(QStringLiteral("2026"))) << line.toStdString();
}

}  // namespace
}  // namespace mainscreen_test
