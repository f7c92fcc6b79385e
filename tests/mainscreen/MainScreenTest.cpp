// The main screen's list, detail pane, count label and notification
// handlers, over scripted disks.
#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <QImage>
#include <filesystem>

#include "app/disks/Disk.hpp"
#include "app/disks/DiskTypeText.hpp"
#include "app/ui/controls/FlatButton.hpp"
#include "app/ui/drawing/DetailGradientView.hpp"
#include "app/ui/drawing/MainBgView.hpp"
#include "app/ui/main/QWDiskCellView.hpp"
#include "app/ui/main/QWDiskTableView.hpp"
#include "app/ui/main/UsedFraction.hpp"
#include "platform/appkit/MountNotifications.hpp"
#include "platform/appkit/NamedColor.hpp"
#include "platform/diskarb/Keys.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "shared/NotificationNames.hpp"
#include "tests/mainscreen/MainScreenFixture.hpp"
#include "tests/ui_support/Contrast.hpp"

namespace mainscreen_test {
namespace {

namespace da = platform::diskarb;
namespace plist = platform::plist;
using app::disks::Disk;

// Looks up a descendant of the screen by object name and type, searching recursively. A missing
// widget records a non-fatal failure that names it and returns null. The default type QWidget
// serves the checks that need only visibility or geometry.
template <class T = QWidget>
T* child(QWidget& screen, const char* name) {
  auto* found = screen.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// Builds a disk from a hand-made description. The BSD name is always present; the kind and type
// keys are added only when given, so a missing value tests an absent key rather than an empty one.
// The disk handle is made from a null pointer and the same name.
app::disks::DiskPtr describedDisk(std::optional<std::string> kind, std::optional<std::string> type,
                                  bool isSystem) {
  plist::Dictionary d{{da::kDADiskDescriptionMediaBSDNameKey, std::string("sdz1")}};
  if (kind) d.emplace(da::kDADiskDescriptionVolumeKindKey, *kind);
  if (type) d.emplace(da::kDADiskDescriptionVolumeTypeKey, *type);
  return Disk::createWithSnapshots(std::make_shared<const da::DADisk>(nullptr, "sdz1"), isSystem,
                                   std::move(d), std::nullopt);
}

// Each case gives a description and the exact text the list cell, the detail pane and the details
// must show. An NTFS kind yields NTFS even for a system disk. A system disk with no kind yields
// N/A even when a type is present, and a disk with neither key also yields N/A.
TEST(DiskTypeText, OneRuleForPaneCellAndDetails) {
  // Kind and type are optional so each key can be left out independently; system feeds the disk's
  // system flag.
  struct Case {
    std::optional<std::string> kind, type;
    bool system;
    std::string expected;
  } cases[] = {
      {"ntfs", "Windows NT File System", false, "NTFS"},
      {"velto_ntfs", std::nullopt, true, "NTFS"},  // NTFS wins over the system rule
      {"ext4", "Linux ext4", true, "EXT4"},        // system: its kind, not its type
      {std::nullopt, "ignored", true, "N/A"},
      {"exfat", "exfat", false, "EXFAT"},
      {"vfat", std::nullopt, false, "VFAT"},  // no type name: the kind
      {std::nullopt, std::nullopt, false, "N/A"},
  };
  // Each case builds a fresh disk, and the failure message prints "-" for an absent key so cases
  // can be told apart.
  for (const auto& c : cases) {
    auto disk = describedDisk(c.kind, c.type, c.system);
    EXPECT_EQ(app::disks::typeText(*disk), c.expected)
        << c.kind.value_or("-") << "/" << c.type.value_or("-") << " system=" << c.system;
  }
}

// usedFraction returns one minus free over total, kept within 0 to 1. For example, 25 free of 100
// gives 1 - 0.25 = 0.75, and 0 free gives 1.0. A zero total gives 0 instead of dividing, a
// negative free count gives 0, and 200 free of 100 gives 0 rather than -1.
TEST(UsedFraction, NeverDividesByZeroAndStaysInRange) {
  struct Case {
    // Free is signed and total unsigned, so the -1 case exercises the mixed-sign call.
    std::int64_t free;
    std::uint64_t total;
    double expected;
  } cases[] = {
      {25, 100, 0.75}, {0, 100, 1.0},   {100, 100, 0.0}, {-1, 100, 0.0},
      {10, 0, 0.0},    {200, 100, 0.0},  // free larger than the media: empty, not negative
  };
  // EXPECT_DOUBLE_EQ allows a few units of rounding in the last place, as 1 - 25/100 may produce.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(ui::usedFraction(c.free, c.total), c.expected) << c.free << "/" << c.total;
  }
}

// The label is plural for zero and for two, and singular only for exactly one.
TEST_F(MainScreenTest, CountLabelIsSingularForOneDiskOnly) {
  auto& s = screen();
  auto* label = child<QLabel>(s, "totalDisksLabel");
  // Read at once: with no volumes the label already holds its zero text.
  EXPECT_EQ(label->text().toStdString(), "0 Disks");
  addVolume("sdb", "sdb1", "ntfs", "DATA", true);
  // The label updates after the list does, so the test polls it instead of reading it once the
  // disk is listed.
  ASSERT_TRUE(waitListed(1));
  ASSERT_TRUE(uitest::runUntil([&] { return label->text() == "1 Disk"; }));
  // An unmounted exFAT volume counts too, taking the label to two.
  addVolume("sdc", "sdc1", "exfat", "CAM", false);
  ASSERT_TRUE(waitListed(2));
  EXPECT_TRUE(uitest::runUntil([&] { return label->text() == "2 Disks"; }));
}

// The pane's disk picture fills its 48-point place whatever sizes the icon
// theme has (a theme or built-in icon of 16 pixels left a speck in it).
TEST_F(MainScreenTest, TheDiskPictureFillsItsPlace) {
  // The disk must be listed before present can select it.
  addVolume("sdb", "sdb1", "ntfs", "DATA", true);
  ASSERT_TRUE(waitListed(1));
  present("sdb1");
  auto* preview = child<QLabel>(screen(), "diskPreview");
  ASSERT_FALSE(preview->pixmap().isNull());
  // deviceIndependentSize divides the pixel size by the device pixel ratio, so on a high-density
  // screen a larger pixmap still counts as filling 48 by 48 points.
  EXPECT_EQ(preview->pixmap().deviceIndependentSize(), QSizeF(48, 48));
}

// Four volumes cover the combinations checked below: mounted NTFS, unmounted NTFS, mounted exFAT,
// and unmounted NTFS with an empty label and no filesystem.
TEST_F(MainScreenTest, DetailPaneFollowsTheRulesOfEachKindOfDisk) {
  addVolume("sdb", "sdb1", "ntfs", "DATA", true);
  addVolume("sdc", "sdc1", "ntfs", "BACKUP", false);
  addVolume("sdd", "sdd1", "exfat", "CAM", true);
  // The empty label makes the pane's name read N/A, as its expected row shows.
  auto nm = addVolume("sde", "sde1", "ntfs", "", false);
  ASSERT_TRUE(waitListed(4));
  // Clearing hasFilesystem makes the disk not mountable, which disables its Mount button.
  disks->change("sde1", [](da::DiskFacts& f) { f.hasFilesystem = false; });  // not mountable
  // The test waits until the controller sees the change, looking the disk up through a new handle
  // that carries only the name.
  ASSERT_TRUE(uitest::runUntil([&] {
    auto d = controller->findKnownDisk(std::make_shared<const da::DADisk>(nullptr, "sde1"));
    return d && !d->isMountable();
  }));
  auto& s = screen();

  // The table encodes these rules. Open, Erase and the sizes follow the mounted state, and the
  // action title reads Mount or Unmount to match it. Repair is shown only for the NTFS volumes.
  // Unmount is disabled only for the disk that cannot mount.
  struct Expect {
    std::string bsd, name, type, mountedText, unmountTitle;
    bool open, unmountEnabled, repairShown, repairEnabled, eraseShown, eraseEnabled, sizesShown;
  } cases[] = {
      {"sdb1", "DATA", "NTFS", "Mounted", "Unmount", true, true, true, true, true, true, true},
      {"sdc1", "BACKUP", "NTFS", "Not mounted", "Mount", false, true, true, true, true, false,
       false},
      {"sdd1", "CAM", "EXFAT", "Mounted", "Unmount", true, true, false, false, true, true, true},
      {"sde1", "N/A", "NTFS", "Not mounted", "Mount", false, false, true, true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bsd);
    // Presenting each disk in turn also checks that nothing from the previous disk remains in the
    // pane.
    present(c.bsd);
    EXPECT_EQ(child<QLabel>(s, "volumeName")->text().toStdString(), c.name);
    EXPECT_EQ(child<QLabel>(s, "fileSystemName")->text().toStdString(), c.type);
    EXPECT_EQ(child<QLabel>(s, "deviceIdentifier")->text().toStdString(), c.bsd);
    EXPECT_EQ(child<QLabel>(s, "mountedDescLabel")->text().toStdString(), c.mountedText);
    EXPECT_EQ(child<QLabel>(s, "deviceNodeLabel")->text().toStdString(), "Device: /dev/" + c.bsd);
    EXPECT_EQ(child<QPushButton>(s, "actionOpen")->isEnabled(), c.open);
    EXPECT_EQ(child<QPushButton>(s, "actionUnmount")->text().toStdString(), c.unmountTitle);
    EXPECT_EQ(child<QPushButton>(s, "actionUnmount")->isEnabled(), c.unmountEnabled);
    EXPECT_EQ(!child(s, "repairStackView")->isHidden(), c.repairShown);
    EXPECT_EQ(child<QPushButton>(s, "actionRepair")->isEnabled(), c.repairEnabled);
    EXPECT_EQ(!child(s, "eraseStackView")->isHidden(), c.eraseShown);
    EXPECT_EQ(child<QPushButton>(s, "actionErase")->isEnabled(), c.eraseEnabled);
    EXPECT_EQ(!child(s, "freeSpaceLabel")->isHidden(), c.sizesShown);
    EXPECT_EQ(!child(s, "usedSpaceLabel")->isHidden(), c.sizesShown);
    // The fix stack stays hidden for all four disks.
    EXPECT_TRUE(child(s, "fixGrayStackView")->isHidden());
    const std::string mountPoint = child<QLabel>(s, "mountPointLabel")->text().toStdString();
    // A mounted volume shows its mount folder, whose name contains "mnt-" plus the BSD name. An
    // unmounted one shows N/A and an empty usage gradient.
    if (c.open) {
      EXPECT_NE(mountPoint.find("mnt-" + c.bsd), std::string::npos) << mountPoint;
    } else {
      EXPECT_EQ(mountPoint, "Mount point: N/A");
      EXPECT_EQ(child<DetailGradientView>(s, "detailGradientView")->fractionUsed, 0.0);
    }
  }
  (void)nm;
}

TEST_F(MainScreenTest, UsageOfAMountedVolumeIsOneMinusFreeOverTotal) {
  // The volume's size is set from the real free space of its mount folder
  // so that a quarter of it counts as used.
  auto facts = addVolume("sdb", "sdb1", "ntfs", "DATA", true);
  // This is the real free space of the folder, which the screen will also measure for a mounted
  // volume.
  const auto free = std::filesystem::space(facts.mountPoints[0]).available;
  // Setting the size to free + free/3 leaves a used share of (free/3) / (4·free/3) = 1/4. For
  // example, 300 free gives a size of 400, 100 used, and a fraction of 0.25.
  disks->change("sdb1", [&](da::DiskFacts& f) { f.size = free + free / 3; });
  ASSERT_TRUE(waitListed(1));
  // The test waits for the new size to arrive before presenting, so the pane does not compute from
  // the old size.
  ASSERT_TRUE(uitest::runUntil(
      [&] { return controller->visibleDisks()[0]->mediaSize() == free + free / 3; }));
  auto& s = screen();
  present("sdb1");
  // The 0.02 margin absorbs changes in the folder's free space between measuring here and
  // measuring in the screen.
  EXPECT_NEAR(child<DetailGradientView>(s, "detailGradientView")->fractionUsed, 0.25, 0.02);
  // The list cell must derive the same fraction as the pane.
  auto* cell = child<QWDiskTableView>(s, "diskTableView")->cellAt(0);
  ASSERT_NE(cell, nullptr);
  EXPECT_NEAR(cell->fractionUsed(), 0.25, 0.02);
}

// The selection follows the BSD name rather than the row index. Inserting sdb1 ahead of the others
// moves sdd1 from row 1 to row 2, and the pane must still show THIRD.
TEST_F(MainScreenTest, ThePresentedDiskStaysPresentedWhenDisksAppearBeforeIt) {
  addVolume("sdc", "sdc1", "ntfs", "SECOND", true);
  addVolume("sdd", "sdd1", "exfat", "THIRD", true);
  ASSERT_TRUE(waitListed(2));
  auto& s = screen();
  present("sdd1");
  addVolume("sdb", "sdb1", "ntfs", "FIRST", true);  // sorts before both
  ASSERT_TRUE(waitListed(3));
  // The table view fills after the controller lists the disk, so its own row count is awaited too.
  ASSERT_TRUE(
      uitest::runUntil([&] { return child<QWDiskTableView>(s, "diskTableView")->count() == 3; }));
  EXPECT_EQ(s.presentedBsdName(), "sdd1");
  EXPECT_EQ(child<QLabel>(s, "volumeName")->text().toStdString(), "THIRD");
  // Rows are zero-based and sorted, so sdd1 is now the third row.
  EXPECT_EQ(child<QWDiskTableView>(s, "diskTableView")->currentRow(), 2);

  // The presented disk goes away: the first disk is presented.
  disks->remove("sdd1");
  // Removing the presented disk makes the screen fall back to the first row, sdb1.
  ASSERT_TRUE(waitListed(2));
  ASSERT_TRUE(uitest::runUntil([&] { return s.presentedBsdName() == "sdb1"; }));
  EXPECT_EQ(child<QLabel>(s, "volumeName")->text().toStdString(), "FIRST");
}

// Each step changes the scripted disk, then delivers either a workspace unmount notice carrying
// the volume URL or the application's start-mount notice carrying the BSD name. Each must add
// exactly one tracked event with type NTFS and refresh sdb1, which sorts first and is
// visibleDisks()[0]. The pane must stay on sdc1.
TEST_F(MainScreenTest, NotificationHandlersUpdateTheRowOfTheirDiskOnly) {
  auto data = addVolume("sdb", "sdb1", "ntfs", "DATA", true);
  addVolume("sdc", "sdc1", "exfat", "CAM", false);
  ASSERT_TRUE(waitListed(2));
  auto& s = screen();
  present("sdc1");
  // The URL is built while sdb1 still has its mount point, because the first step clears it.
  const std::string url = appkit::volumeURL(data.mountPoints[0]);

  // change alters the disk, notify delivers the notice, event names the expected tracked event,
  // and done checks the disk's new state.
  struct Step {
    std::string what;
    std::function<void()> change;
    std::function<void()> notify;
    std::string event;
    std::function<bool()> done;
  } steps[] = {
      {"unmounted by another program",
       [&] { disks->change("sdb1", [](da::DiskFacts& f) { f.mountPoints.clear(); }); },
       [&] {
         // The unmount notice identifies the volume only by its URL, so the handler must map the
         // URL back to a disk.
         s.handleWorkspaceNotification(
             {appkit::kDidUnmountNotification, {{appkit::kVolumeURLKey, url}}});
       },
       "Disk_Unmounted", [&] { return !controller->visibleDisks()[0]->isOpen(); }},
      {"mounted again (the application's own notification)",
       [&] { disks->change("sdb1", [&](da::DiskFacts& f) { f.mountPoints = data.mountPoints; }); },
       [&] {
         // The application's own notice carries the BSD name instead of a URL.
         platform::foundation::NotificationCenter::defaultCenter().post(
             notification_names::kAppStartDiskMount, plist::Value(std::string("sdb1")));
       },
       "Disk_Mounted", [&] { return controller->visibleDisks()[0]->isOpen(); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // Counting before each step checks for an increase of exactly one, whatever earlier steps
    // recorded.
    const auto before = eventCount(step.event);
    step.change();
    step.notify();
    ASSERT_TRUE(uitest::runUntil([&] { return eventCount(step.event) == before + 1; }));
    EXPECT_TRUE(step.done());
    EXPECT_TRUE(hasEvent(step.event, {{"type", "NTFS"}}));
    // The presented disk is still the other one.
    EXPECT_EQ(s.presentedBsdName(), "sdc1");
  }

  // A path nobody mounted and no BSD name: nothing happens.
  const auto eventsBefore = trackedEvents().size();
  // Neither a known mount point nor a BSD name matches this URL.
  s.handleWorkspaceNotification(
      {appkit::kDidUnmountNotification, {{appkit::kVolumeURLKey, "file:///nowhere/"}}});
  // The predicate is never true, so this only runs the event loop for 100 ms, letting any queued
  // work finish before counting.
  uitest::runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(trackedEvents().size(), eventsBefore);
}

TEST_F(MainScreenTest, AVolumeThatADescriptionChangeShowsOrHidesGetsOrLosesItsRow) {
  // udisks2 may report a loop volume before its mount: the list shows it
  // once its description says it is mounted, with no other event.
  addVolume("loop3", "loop3p1", "ntfs", "IMAGE", false);
  // Marking the volume as a loop device keeps it off the list while unmounted, so only sdc1 is
  // listed.
  disks->change("loop3p1", [](da::DiskFacts& f) { f.isLoop = true; });
  addVolume("sdc", "sdc1", "exfat", "CAM", true);
  ASSERT_TRUE(waitListed(1));
  auto& s = screen();
  auto* table = child<QWDiskTableView>(s, "diskTableView");
  // Rows are searched by BSD name because a volume's row index changes as rows come and go.
  auto shows = [&](const std::string& bsd) {
    for (int row = 0; row < table->count(); ++row) {
      auto* cell = table->cellAt(row);
      if (cell && cell->disk() && cell->disk()->bsdName() == bsd) return true;
    }
    return false;
  };
  ASSERT_TRUE(uitest::runUntil([&] { return table->count() == 1; }));
  EXPECT_FALSE(shows("loop3p1"));

  // The folder is created first so the mount point the disk reports exists on disk.
  const auto point = dir / "mnt-loop3p1";
  std::filesystem::create_directories(point);
  // Only the description changes here; no notification is sent.
  disks->change("loop3p1", [&](da::DiskFacts& f) { f.mountPoints = {point.string()}; });
  EXPECT_TRUE(uitest::runUntil([&] { return shows("loop3p1"); }));
  // The count label follows the list, reaching two once the loop volume shows.
  EXPECT_EQ(child<QLabel>(s, "totalDisksLabel")->text().toStdString(), "2 Disks");

  disks->change("loop3p1", [](da::DiskFacts& f) { f.mountPoints.clear(); });
  // Clearing the mount points again removes the row, still without any notification.
  EXPECT_TRUE(uitest::runUntil([&] { return !shows("loop3p1"); }));
}

TEST_F(MainScreenTest, AnUnmountIsReportedWhenTheListDroppedTheRowBeforeTheNotice) {
  // A loop volume is listed only while mounted. Its unmount reaches the disk
  // layer, and a reload drops its row, before the mount table's notice.
  auto loop = addVolume("loop3", "loop3p1", "ntfs", "IMAGE", true);
  // As a loop device the volume is listed only while mounted, and it is mounted now.
  disks->change("loop3p1", [](da::DiskFacts& f) { f.isLoop = true; });
  addVolume("sdc", "sdc1", "exfat", "CAM", true);
  ASSERT_TRUE(waitListed(2));
  auto& s = screen();
  // rowIndexForBSDName is empty for an unlisted disk and is tested as a condition.
  ASSERT_TRUE(s.rowIndexForBSDName("loop3p1"));

  disks->change("loop3p1", [](da::DiskFacts& f) { f.mountPoints.clear(); });
  // Adding another volume triggers a reload, which drops the loop row before any unmount notice
  // arrives.
  addVolume("sdd", "sdd1", "exfat", "NEW", true);  // a reload meanwhile
  ASSERT_TRUE(uitest::runUntil(
      [&] { return s.rowIndexForBSDName("sdd1") && !s.rowIndexForBSDName("loop3p1"); }));
  // The URL comes from the mount point recorded when the volume was added, since the disk no
  // longer has one.
  const std::string url = appkit::volumeURL(loop.mountPoints[0]);
  s.handleWorkspaceNotification({appkit::kDidUnmountNotification, {{appkit::kVolumeURLKey, url}}});
  // The unmount is reported once even though no row remains for the volume.
  ASSERT_TRUE(uitest::runUntil([&] { return eventCount("Disk_Unmounted") == 1; }));
  EXPECT_TRUE(hasEvent("Disk_Unmounted", {{"type", "NTFS"}}));

  // The same notice again reports nothing more: the volume was not shown
  // mounted since.
  s.handleWorkspaceNotification({appkit::kDidUnmountNotification, {{appkit::kVolumeURLKey, url}}});
  // The event loop runs for 100 ms so that any second report would have time to appear.
  uitest::runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(eventCount("Disk_Unmounted"), 1u);
}

TEST_F(MainScreenTest, ARenameNotificationRedrawsTheRowAndThePane) {
  // The returned facts supply the old mount point, from which the old URL is built.
  auto data = addVolume("sdb", "sdb1", "ntfs", "OLD", true);
  ASSERT_TRUE(waitListed(1));
  auto& s = screen();
  present("sdb1");
  // The label changes in the disk layer first, so the redraw triggered by the notice reads the new
  // name.
  disks->change("sdb1", [](da::DiskFacts& f) { f.idLabel = "NEW"; });
  s.handleWorkspaceNotification(
      {appkit::kDidRenameVolumeNotification,
       {{appkit::kVolumeOldURLKey, appkit::volumeURL(data.mountPoints[0])},
        {appkit::kVolumeURLKey, "file:///media/NEW/"}}});
  // The pane updates asynchronously after the notice, so its name is polled.
  ASSERT_TRUE(uitest::runUntil(
      [&] { return child<QLabel>(s, "volumeName")->text() == QStringLiteral("NEW"); }));
  auto* cell = child<QWDiskTableView>(s, "diskTableView")->cellAt(0);
  // The cell shows its name in an editable field named volumeNameField.
  EXPECT_EQ(cell->findChild<QLineEdit*>("volumeNameField")->text().toStdString(), "NEW");
}

TEST_F(MainScreenTest, AMountFailedRepairRequestForAnUnlistedDiskDoesNothing) {
  addVolume("sdb", "sdb1", "ntfs", "DATA", false);
  ASSERT_TRUE(waitListed(1));
  auto& s = screen();
  // sdq7 is not among the listed disks, so the repair request finds nothing to act on.
  platform::foundation::NotificationCenter::defaultCenter().post(
      notification_names::kFixDiskWhenMountFailed, plist::Value(std::string("sdq7")));
  // The checks run directly after posting, with no wait: no disk may be marked busy and no
  // Disk_Action event recorded.
  EXPECT_TRUE(s.busyDisks().empty());
  EXPECT_EQ(eventCount("Disk_Action"), 0u);
}

// The screen stands on its own background, the named colour "bgColor", also
// under the list column, whose picture is transparent: not the toolkit's
// window grey.
TEST_F(MainScreenTest, TheScreensOwnBackgroundShowsUnderTheList) {
  auto& s = screen();
  // Showing the screen lays out its children, so geometries and rendering are final.
  s.show();
  auto* background = s.findChild<MainBgView*>("backgroundView");
  ASSERT_NE(background, nullptr);
  // The background view must cover the whole screen rectangle.
  EXPECT_EQ(background->geometry(), s.rect());
  QImage image(s.size(), QImage::Format_ARGB32);
  // A transparent fill makes any spot that no widget paints fail the colour check below.
  image.fill(Qt::transparent);
  s.render(&image);
  const QColor expected = appkit::namedColor("bgColor").value();
  auto* master = child(s, "masterGradientView");
  // One point lies inside the list column, two pixels from its left edge at mid-height; the other
  // lies near the screen's top-left corner.
  for (const QPoint point : {master->mapTo(&s, QPoint(2, master->height() / 2)), QPoint(3, 3)}) {
    const QColor seen = image.pixelColor(point);
    // A total channel difference of at most 6 allows small rounding in rendering.
    EXPECT_LE(std::abs(seen.red() - expected.red()) + std::abs(seen.green() - expected.green()) +
                  std::abs(seen.blue() - expected.blue()),
              6)
        << point.x() << "," << point.y() << ": " << seen.name().toStdString();
  }
}

// The cell's picture is drawn with y up like every drawn view: its usage bar
// lies along the cell's bottom, under the name and the sizes.
TEST_F(MainScreenTest, TheCellsUsageBarLiesUnderItsTexts) {
  const auto facts = addVolume("sdb", "sdb1", "ntfs", "DATA", true);
  const auto free = std::filesystem::space(facts.mountPoints[0]).available;
  // A size of twice the free space makes about half of it used, so the 0.4 threshold below clears
  // easily.
  disks->change("sdb1", [&](da::DiskFacts& f) { f.size = free * 2; });
  ASSERT_TRUE(waitListed(1));
  auto& s = screen();
  s.show();
  auto* table = s.findChild<QWDiskTableView*>("diskTableView");
  // Each poll reloads the list so the cell picks up the new size; cellAt is null until the row
  // exists.
  ASSERT_TRUE(uitest::runUntil([&] {
    s.reloadDiskList();
    return table->cellAt(0) && table->cellAt(0)->fractionUsed() > 0.4;
  }));
  QWDiskCellView* cell = table->cellAt(0);
  QImage image(cell->size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  cell->render(&image);
  // The used part, in the accent blue.
  const QColor accent = QColor::fromRgbF(0.549f, 0.718f, 0.894f);
  QRect bar;
  // The loops gather the bounding box of all nearly opaque pixels within 4 of the accent colour in
  // each channel; |= grows the rectangle to include each match.
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() > 200 && std::abs(c.red() - accent.red()) <= 4 &&
          std::abs(c.green() - accent.green()) <= 4 && std::abs(c.blue() - accent.blue()) <= 4) {
        bar |= QRect(x, y, 1, 1);
      }
    }
  }
  ASSERT_FALSE(bar.isEmpty());
  // 9 to 15 design points above the bottom of the 68-point cell.
  EXPECT_GE(bar.top(), cell->height() - 16);
  EXPECT_LE(bar.bottom(), cell->height() - 9);
  // Below every text of the cell.
  for (auto* text : {static_cast<QWidget*>(cell->findChild<QLineEdit*>("volumeNameField")),
                     static_cast<QWidget*>(cell->findChild<QLabel*>("totalSizeField"))}) {
    ASSERT_NE(text, nullptr);
    // Each text must end at or above the bar's first row.
    EXPECT_LE(text->geometry().bottom(), bar.top()) << text->objectName().toStdString();
  }
}

// Every coloured button of the screen keeps its white title readable.
TEST_F(MainScreenTest, EveryActionButtonsTitleReadsAgainstItsColour) {
  auto& s = screen();
  const auto buttons = s.findChildren<ui::FlatButton*>();
  // At least five coloured buttons must exist, so an empty search cannot pass unnoticed.
  ASSERT_GE(buttons.size(), 5);
  for (auto* button : buttons) {
    SCOPED_TRACE(button->objectName().toStdString());
    // A button with no recorded title colour fails, rather than being skipped.
    ASSERT_TRUE(button->drawnTitleColor().has_value());
    // contrastRatio compares the button's fill with the title colour it draws, against the shared
    // minimum.
    EXPECT_GE(uitest::contrastRatio(button->backgroundColor(), *button->drawnTitleColor()),
              uitest::kMinimumTextContrast)
        << button->backgroundColor().name().toStdString();
  }
}

}  // namespace
}  // namespace mainscreen_test
