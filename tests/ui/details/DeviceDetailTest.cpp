// The device detail table: its twelve rows over scripted disks (mounted and
// unmounted NTFS, exFAT, no size, a disk image), its refill on every show,
// the name column that fits the widest name as drawn, and the popover it is
// shown in. A picture of the table lands in the build tree.
#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QTableWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "app/disks/Disk.hpp"
#include "app/helperclient/ScriptedHelperTool.hpp"
#include "app/ui/app/AppDelegate.hpp"
#include "app/ui/details/DeviceDetailTableViewController.hpp"
#include "platform/appkit/Popover.hpp"
#include "platform/diskarb/Keys.hpp"
#include "platform/diskarb/Session.hpp"
#include "tests/application/AppTestEnvironment.hpp"

namespace {

namespace da = platform::diskarb;
using da::DiskFacts;
using Scripted = da::scripted::ScriptedBackend;
using app::disks::Disk;
using app::disks::DiskPtr;
using Rows = std::map<std::string, std::string>;

// Decimal gigabytes: sizes below are whole multiples of 10^9 bytes, so the 16 * kGB volume is
// expected to read "16 GB" in the size row.
constexpr std::uint64_t kGB = 1000ull * 1000 * 1000;

// The base fixture supplies the scripted disk backend `disks`, the bundle path and `useBundle`;
// each test scripts its disks there before building a table.
class DeviceDetailTest : public apptest::AppTest {
 protected:
  // A single session serves every disk() lookup in the test, so all Disk objects here read the
  // same scripted backend.
  DeviceDetailTest() { session_ = da::DASessionCreate(); }

  // Looks the disk up by its BSD name at call time, so the facts for that name must already have
  // been put into the backend; each test calls usbVolume or puts its own facts first.
  DiskPtr disk(const std::string& name) {
    return Disk::create(da::DADiskCreateFromBSDName(session_, name));
  }

  // A USB stick of 64 GB with one volume of `fsType` and `label`.
  DiskFacts usbVolume(const std::string& fsType, const std::string& label, bool mounted) {
    // The whole disk is put before its partition so the volume can name it as its parent; the
    // vendor and model set here are what the device rows show for the partition.
    auto whole = Scripted::wholeDisk("sdb", 64 * kGB);
    whole.drive->vendor = "Kingfin";
    whole.drive->model = "DataTraveler 3";
    disks->put(whole);
    auto volume = Scripted::volume("sdb1", whole, 1, fsType, label);
    // Overrides the size the scripted volume would otherwise get; 16 * kGB is what the size row is
    // expected to print as "16 GB".
    volume.size = 16 * kGB;
    volume.idUuid = "5C7E3A1F2B9D4E60";
    // Without a label the mount directory is named after the BSD name, which is why the nameless
    // case expects a mount point ending in "sdb1". Leaving `mounted` false gives no mount point,
    // and the table shows "N/A" and not writable.
    if (mounted) volume.mountPoints = {"/media/anna/" + (label.empty() ? "sdb1" : label)};
    disks->put(volume);
    // The facts are returned so a case can build and trim its own description from them.
    return volume;
  }

  // Pairs each row's untranslated key with the value column's text. rowKeys() is indexed by row,
  // so it must have at least numberOfRows() entries.
  static Rows rowsOf(const DeviceDetailTableViewController& table) {
    Rows rows;
    for (int row = 0; row < table.numberOfRows(); ++row) {
      rows[DeviceDetailTableViewController::rowKeys()[static_cast<std::size_t>(row)]] =
          table.objectValue(DeviceDetailTableViewController::kValueColumn, row).toStdString();
    }
    return rows;
  }

  // Only the listed keys are compared; rows not named in `expected` may hold anything. A missing
  // key ends this helper at once, but the calling test goes on.
  static void expectRows(const DeviceDetailTableViewController& table, const Rows& expected) {
    const Rows rows = rowsOf(table);
    for (const auto& [key, value] : expected) {
      auto it = rows.find(key);
      ASSERT_NE(it, rows.end()) << key;
      EXPECT_EQ(it->second, value) << key;
    }
  }

 private:
  // Created in the constructor and used only by disk().
  da::DASessionRef session_;
};

TEST_F(DeviceDetailTest, TwelveRowsInOrderWithTheirTranslatedNames) {
  usbVolume("ntfs", "Backup", true);
  DeviceDetailTableViewController table;
  table.updateDeviceInfo(disk("sdb1"));
  // Exactly twelve rows, whatever the disk; the row index is the position of the key in rowKeys().
  ASSERT_EQ(table.numberOfRows(), 12);
  const std::vector<std::string> keys = {
      "Media Name", "Volume Name", "Volume Type", "Volume UUID",  "Volume Size",   "BSD Name",
      "Connection", "Bus Path",    "Writable",    "Device Model", "Device Vendor", "Mount Point"};
  // The keys stay untranslated. Only the name column goes through the bundle's strings, so row 5
  // reads "Device Name" although its key is "BSD Name".
  EXPECT_EQ(DeviceDetailTableViewController::rowKeys(), keys);
  // Names come from the bundle's strings (the BSD name row reads "Device Name").
  EXPECT_EQ(table.objectValue(DeviceDetailTableViewController::kNameColumn, 5).toStdString(),
            "Device Name");
  EXPECT_EQ(table.objectValue(DeviceDetailTableViewController::kNameColumn, 0).toStdString(),
            "Media Name");
  // Any other column or row has nothing.
  EXPECT_TRUE(table.objectValue(2, 0).isEmpty());
  EXPECT_TRUE(table.objectValue(0, 12).isEmpty());
}

// `make` runs only when its case is reached in the loop, so each case scripts its disks just
// before its table reads them.
struct FixtureCase {
  const char* name;
  std::function<DiskPtr()> make;
  Rows expected;
};

TEST_F(DeviceDetailTest, RowsOverDisksOfEveryKind) {
  const std::vector<FixtureCase> cases = {
      {"mounted NTFS",
       [this] {
         usbVolume("ntfs", "Backup", true);
         return disk("sdb1");
       },
       {{"Volume Name", "Backup"},
        {"Volume Type", "NTFS"},
        {"Volume Size", "16 GB"},
        {"BSD Name", "sdb1"},
        {"Connection", "USB"},
        {"Writable", "Yes"},
        {"Device Model", "DataTraveler 3"},
        {"Device Vendor", "Kingfin"},
        {"Mount Point", "/media/anna/Backup"},
        // The file system's identifier as blkid shows it, and the bus's
        // sysfs path as Linux names it.
        {"Volume UUID", "5C7E3A1F2B9D4E60"},
        {"Bus Path", "/sys/devices/scripted/host0"},
        // The volume has no media name of its own: "N/A", not a blank row.
        {"Media Name", "N/A"}}},
      {"unmounted NTFS: not writable, no mount point",
       [this] {
         usbVolume("ntfs", "Backup", false);
         return disk("sdb1");
       },
       {{"Volume Name", "Backup"},
        {"Volume Type", "NTFS"},
        {"Writable", "No"},
        {"Mount Point", "N/A"}}},
      {"exFAT: its own type, upper-cased",
       [this] {
         usbVolume("exfat", "CAMERA", true);
         return disk("sdb1");
       },
       {{"Volume Name", "CAMERA"},
        {"Volume Type", "EXFAT"},
        {"Mount Point", "/media/anna/CAMERA"}}},
      {"no media size, no UUID, no name",
       [this] {
         // With an empty label, usbVolume names the mount point after the BSD name, which this
         // case expects.
         auto facts = usbVolume("ntfs", "", true);
         // The description is built from the facts and then trimmed. The Disk is made from it
         // rather than from the backend, so the three removed keys are simply absent and each of
         // their rows falls back to "N/A".
         auto description = da::makeDescription(facts);
         description.erase(da::kDADiskDescriptionMediaSizeKey);
         description.erase(da::kDADiskDescriptionVolumeUUIDKey);
         description.erase(da::kVolumeFileSystemIdentifierKey);
         return Disk::createWithSnapshots(disk("sdb1")->diskRef(), false, description,
                                          std::nullopt);
       },
       {{"Volume Size", "N/A"},
        {"Volume UUID", "N/A"},
        {"Volume Name", "N/A"},
        {"Mount Point", "/media/anna/sdb1"}}},
      {"a disk image's volume",
       [this] {
         // A loop disk backed by an image file. Its volume's connection is expected to read
         // "Virtual Interface" rather than a bus name.
         auto loop = Scripted::loopDisk("loop3", "/home/anna/images/backup.img", 2 * kGB);
         disks->put(loop);
         auto volume = Scripted::volume("loop3p1", loop, 1, "ntfs", "IMAGE");
         volume.mountPoints = {"/media/anna/IMAGE"};
         disks->put(volume);
         return disk("loop3p1");
       },
       {{"Volume Name", "IMAGE"},
        {"Volume Type", "NTFS"},
        {"BSD Name", "loop3p1"},
        {"Connection", "Virtual Interface"},
        {"Volume Size", "500 MB"},
        {"Mount Point", "/media/anna/IMAGE"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh table for every case, so no case sees rows left over from another.
    DeviceDetailTableViewController table;
    table.updateDeviceInfo(c.make());
    EXPECT_EQ(table.numberOfRows(), 12);
    expectRows(table, c.expected);
    // What the table shows is what the data source answers.
    auto* view = table.findChild<QTableWidget*>("tableView");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->rowCount(), 12);
    for (int row = 0; row < 12; ++row) {
      EXPECT_EQ(view->item(row, 1)->text(), table.objectValue(1, row));
    }
  }
}

TEST_F(DeviceDetailTest, EveryShowRefillsFromTheDiskAsItIsThen) {
  usbVolume("ntfs", "Backup", true);
  auto volume = disk("sdb1");
  DeviceDetailTableViewController table;
  // setDisk alone fills nothing that is checked here; the rows are read after show().
  table.setDisk(volume);
  table.show();
  expectRows(table, {{"Writable", "Yes"}, {"Mount Point", "/media/anna/Backup"}});
  table.hide();

  // Unmounted and renamed meanwhile: the old values are not kept.
  disks->change("sdb1", [](DiskFacts& facts) {
    facts.mountPoints.clear();
    facts.idLabel = "Archive";
  });
  volume->refreshDescriptions();
  table.show();
  expectRows(table, {{"Writable", "No"}, {"Mount Point", "N/A"}, {"Volume Name", "Archive"}});
}

TEST_F(DeviceDetailTest, NameColumnFitsTheWidestNameAsDrawnNotTheLongest) {
  // The longest name by characters is narrow; a shorter one is wider.
  const std::filesystem::path strings =
      bundlePath() / "Contents/Resources/en.lproj/Localizable.strings";
  {
    // The scope closes the stream, flushing the appended lines before useBundle and the table read
    // the strings file. The 24 narrow letters are longer by count; the 12 wide ones are wider as
    // drawn.
    std::ofstream out(strings, std::ios::app);
    out << "\n\"DeviceDetailTableViewController.detailMediaName\" = \"iiiiiiiiiiiiiiiiiiiiiiii\";\n"
        << "\"DeviceDetailTableViewController.detailBusPath\" = \"WWWWWWWWWWWW\";\n";
  }
  useBundle({});
  usbVolume("ntfs", "Backup", true);
  DeviceDetailTableViewController table;
  table.updateDeviceInfo(disk("sdb1"));
  // Row 7 is the bus path row, so its name is now the wide string.
  ASSERT_EQ(table.objectValue(0, 7).toStdString(), "WWWWWWWWWWWW");

  auto* view = table.findChild<QTableWidget*>("tableView");
  ASSERT_NE(view, nullptr);
  const QFontMetrics metrics(view->font());
  // The gap is the style's focus-frame horizontal margin plus one, counted on both sides. For
  // example, with a margin of 3 and a wide name of 150 pixels, the column must be 150 + 6 + 8 =
  // 164.
  const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
  // A precondition for the test to mean anything: in this font the shorter string must draw wider.
  ASSERT_GT(metrics.horizontalAdvance("WWWWWWWWWWWW"),
            metrics.horizontalAdvance("iiiiiiiiiiiiiiiiiiiiiiii"));
  // Every name is drawn whole, with the 8-point gap left over.
  for (int row = 0; row < table.numberOfRows(); ++row) {
    const QString name = table.objectValue(0, row);
    EXPECT_LE(metrics.horizontalAdvance(name) + 2 * margin + 8, table.nameColumnWidth())
        << name.toStdString();
  }
  // The width must follow the widest drawn name exactly, not just fit it; the longer-by-count
  // narrow name would give a smaller value.
  EXPECT_EQ(table.nameColumnWidth(), metrics.horizontalAdvance("WWWWWWWWWWWW") + 2 * margin + 8);
}

TEST_F(DeviceDetailTest, ShownInATransientPopoverThatClosesWithTheApplicationsPopover) {
  usbVolume("ntfs", "Backup", true);
  QWidget anchor;
  anchor.setGeometry(400, 300, 24, 24);
  anchor.show();
  // Without a disk nothing is shown and no controller is returned.
  EXPECT_EQ(DeviceDetailTableViewController::showInPopover(nullptr, &anchor), nullptr);

  auto* first = DeviceDetailTableViewController::showInPopover(disk("sdb1"), &anchor);
  ASSERT_NE(first, nullptr);
  auto* popover = DeviceDetailTableViewController::currentPopover();
  ASSERT_NE(popover, nullptr);
  EXPECT_EQ(popover->behavior(), appkit::PopoverBehavior::Transient);
  EXPECT_TRUE(popover->isShown());
  // The controller returned is the popover's content. The window's "closesWithPopover" property
  // marks it to close along with the application's popover.
  EXPECT_EQ(popover->contentWidget(), first);
  EXPECT_TRUE(popover->window()->property("closesWithPopover").toBool());
  expectRows(*first, {{"Mount Point", "/media/anna/Backup"}});
  // The whole table fits in the popover.
  EXPECT_GE(popover->window()->height(), 12 * 24);

  // A second inspection replaces the first.
  auto* second = DeviceDetailTableViewController::showInPopover(disk("sdb1"), &anchor);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(DeviceDetailTableViewController::currentPopover()->contentWidget(), second);
  DeviceDetailTableViewController::currentPopover()->close();
}

TEST_F(DeviceDetailTest, ClosingTheApplicationsPopoverClosesTheDetails) {
  usbVolume("ntfs", "Backup", true);
  // A scripted helper and a window-hosted status item let the application delegate be built
  // without a real menu bar or helper.
  auto helper = app::helperclient::ScriptedHelperTool::create();
  AppDelegate::Options options;
  options.statusHost = appkit::StatusItem::Host::Window;
  options.helperConnections = helper->factory();
  AppDelegate delegate(std::move(options));
  QWidget anchor;
  anchor.show();
  ASSERT_NE(DeviceDetailTableViewController::showInPopover(disk("sdb1"), &anchor), nullptr);
  auto* popover = DeviceDetailTableViewController::currentPopover();
  ASSERT_TRUE(popover->isShown());
  // Only the delegate's popover is closed here; the details popover is expected to close with it.
  delegate.closePopover();
  EXPECT_FALSE(popover->isShown());
}

TEST_F(DeviceDetailTest, PictureOfTheTable) {
  usbVolume("ntfs", "Backup", true);
  DeviceDetailTableViewController table;
  table.setDisk(disk("sdb1"));
  table.show();
  // Waits in the event loop until the table is visible, so that it is laid out before rendering.
  ASSERT_TRUE(uitest::runUntil([&] { return table.isVisible(); }));
  QDir().mkpath(QUELLON_UI_ARTEFACTS);
  // Logical coordinates are multiplied by the ratio to read device pixels; a point at x = 10 is
  // image pixel 20.
  const qreal ratio = 2;
  QImage image(table.size() * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(QColor(236, 236, 236));
  table.render(&image);
  const QString path = QString(QUELLON_UI_ARTEFACTS) + "/device_detail_table.png";
  ASSERT_TRUE(image.save(path, "PNG")) << path.toStdString();
  // The names and values are drawn: each row has pixels of text in both columns.
  auto* view = table.findChild<QTableWidget*>("tableView");
  ASSERT_NE(view, nullptr);
  for (int row = 0; row < table.numberOfRows(); ++row) {
    for (int column : {0, 1}) {
      // The cell's rectangle is in the view's coordinates; moving it by the view's position within
      // the table places it in the table's coordinates, in which the image was rendered.
      const QRect cell =
          view->visualRect(view->model()->index(row, column)).translated(view->pos());
      // The row's own background, in the cell's margin.
      const QColor background = image.pixelColor(static_cast<int>((cell.left() + 1) * ratio),
                                                 static_cast<int>(cell.center().y() * ratio));
      bool inked = false;
      // Scans the cell's centre line for any pixel unlike that reference, stopping at the first
      // one found.
      for (int x = cell.left(); x <= cell.right() && !inked; ++x) {
        inked = image.pixelColor(static_cast<int>(x * ratio),
                                 static_cast<int>(cell.center().y() * ratio)) != background;
      }
      EXPECT_TRUE(inked) << "row " << row << " column " << column;
    }
  }
}

}  // namespace
