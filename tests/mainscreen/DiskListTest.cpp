// The disk list keeps its cells from one reload to the next: what a cell was
// doing for its disk (an edit, an eject's spinner) stays with that disk, and
// never passes to another disk that a reused cell shows now.
#include <gtest/gtest.h>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <algorithm>

#include "app/ui/drawing/SpinningProgressIndicatorLayer.hpp"
#include "app/ui/main/QWDiskCellView.hpp"
#include "app/ui/main/QWDiskRowView.hpp"
#include "app/ui/main/QWDiskTableView.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"
#include "tests/mainscreen/MainScreenFixture.hpp"

namespace mainscreen_test {
namespace {

using Op = platform::diskarb::scripted::Operation;

class DiskListTest : public MainScreenTest {
 protected:
  QWDiskTableView& table() { return *screen().findChild<QWDiskTableView*>("diskTableView"); }
  QWDiskCellView& cellFor(const std::string& bsd) {
    auto row = screen().rowIndexForBSDName(bsd);
    EXPECT_TRUE(row) << bsd << " is not listed";
    return *table().cellAt(row.value_or(0));
  }
  static QLineEdit& field(QWDiskCellView& cell) {
    return *cell.findChild<QLineEdit*>("volumeNameField");
  }
  static bool spinning(QWDiskCellView& cell) {
    return !cell.findChild<SpinningProgressIndicatorLayer*>("ejectionProgressIndicator")
                ->isHidden();
  }
  static bool ejectShown(QWDiskCellView& cell) {
    return !cell.findChild<QToolButton*>("ejectActionButton")->isHidden();
  }
  std::size_t renames() const {
    std::size_t n = 0;
    for (const auto& call : disks->calls()) n += call.operation == Op::Rename;
    return n;
  }
  // A real click (press and release through the window, which finds the
  // widget under the pointer) on the centre of the volume name of `row`.
  void clickName(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QLineEdit& name = field(*table().cellAt(row));
    QWidget* window = name.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QPoint at = name.mapTo(window, name.rect().center());
    ASSERT_EQ(window->childAt(at), &name) << "the name is not under the pointer";
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, modifiers, at);
  }
  void doubleClickName(int row) {
    QLineEdit& name = field(*table().cellAt(row));
    QWidget* window = name.window();
    const QPoint at = name.mapTo(window, name.rect().center());
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
  }
  // Waits until the screen lists `count` rows.
  bool rowsShown(int count) {
    return uitest::runUntil([&] { return table().count() == count; });
  }
  // DATA (sdb1, NTFS) in the first row and CAMERA (sdc1, exFAT) in the
  // second, both listed and shown.
  void listTwoVolumes() {
    addVolume("sdb", "sdb1", "ntfs", "DATA", true);
    addVolume("sdc", "sdc1", "exfat", "CAMERA", true);
    ASSERT_TRUE(waitListed(2));
    ASSERT_TRUE(rowsShown(2));
  }
};

// Exactly one row is selected, the one the pane shows: Ctrl+click on it keeps
// it selected, Ctrl+click on another row moves both there, and a click beside
// the rows changes nothing. The clicks land on the volume names, the widest
// part of a row.
TEST_F(DiskListTest, TheListKeepsExactlyOneRowSelectedTheOneThePaneShows) {
  ASSERT_NO_FATAL_FAILURE(listTwoVolumes());
  auto& s = screen();
  s.show();
  auto& t = table();
  present("sdb1");
  auto expectSelected = [&](int row, const char* bsd) {
    EXPECT_EQ(t.selectedItems().size(), 1);
    EXPECT_TRUE(t.item(row)->isSelected());
    EXPECT_TRUE(t.rowViewAt(row)->isSelected());
    EXPECT_FALSE(t.rowViewAt(1 - row)->isSelected());
    EXPECT_EQ(s.presentedBsdName(), bsd);
  };
  expectSelected(0, "sdb1");

  ASSERT_NO_FATAL_FAILURE(clickName(0, Qt::ControlModifier));
  expectSelected(0, "sdb1");
  ASSERT_NO_FATAL_FAILURE(clickName(1, Qt::ControlModifier));
  expectSelected(1, "sdc1");
  const QPoint beside(10, t.viewport()->height() - 2);
  ASSERT_FALSE(t.indexAt(beside).isValid());
  QTest::mouseClick(t.viewport(), Qt::LeftButton, Qt::NoModifier, beside);
  expectSelected(1, "sdc1");
  QTest::mouseClick(t.viewport(), Qt::LeftButton, Qt::ControlModifier, beside);
  expectSelected(1, "sdc1");
}

// The name is text, not a field, until a rename starts: a click or a double
// click on it selects its row and starts no rename. Once the rename button
// has started one, a click on the name is the field's (it keeps the edit and
// the focus) and moves no selection.
TEST_F(DiskListTest, AClickOnAVolumesNameSelectsItsRowAndStartsNoRename) {
  ASSERT_NO_FATAL_FAILURE(listTwoVolumes());
  auto& s = screen();
  s.show();
  present("sdb1");

  ASSERT_NO_FATAL_FAILURE(clickName(1));
  EXPECT_EQ(s.presentedBsdName(), "sdc1");
  EXPECT_TRUE(table().item(1)->isSelected());
  ASSERT_NO_FATAL_FAILURE(clickName(0));
  EXPECT_EQ(s.presentedBsdName(), "sdb1");
  doubleClickName(1);
  EXPECT_EQ(s.presentedBsdName(), "sdc1");
  for (int row : {0, 1}) {
    QWDiskCellView& cell = *table().cellAt(row);
    EXPECT_FALSE(cell.isEditing()) << row;
    EXPECT_TRUE(field(cell).isReadOnly()) << row;
    EXPECT_FALSE(field(cell).hasFocus()) << row;
  }

  // A rename of the first row's volume (the second stays presented): clicks
  // on its name stay in the field.
  QWDiskCellView& first = *table().cellAt(0);
  first.actionRenameVolume();
  ASSERT_TRUE(first.isEditing());
  ASSERT_TRUE(uitest::runUntil([&] { return field(first).hasFocus(); }));
  field(first).setCursorPosition(0);
  ASSERT_NO_FATAL_FAILURE(clickName(0));
  EXPECT_TRUE(first.isEditing());
  EXPECT_TRUE(field(first).hasFocus());
  EXPECT_GT(field(first).cursorPosition(), 0) << "the click did not reach the field";
  EXPECT_EQ(s.presentedBsdName(), "sdc1");
  first.cancelEditing();
  EXPECT_EQ(renames(), 0u);
}

// The list's scrolled area is its rows and 60 points more: a list longer
// than its place scrolls 60 points past its last row, one that fits with
// them does not scroll.
TEST_F(DiskListTest, TheListScrolls60PointsPastItsLastRow) {
  auto& s = screen();
  s.show();
  auto& t = table();
  auto* bar = t.verticalScrollBar();
  int added = 0;
  for (int rows : {2, 9}) {
    SCOPED_TRACE(rows);
    for (; added < rows; ++added) {
      const auto [whole, bsd] = caseDisk(added);
      addVolume(whole, bsd, "ntfs", "VOL" + std::to_string(added), true);
    }
    ASSERT_TRUE(waitListed(static_cast<std::size_t>(rows)));
    ASSERT_TRUE(rowsShown(rows));
    uitest::runUntil([] { return false; }, std::chrono::milliseconds(50));
    const int scrolled = rows * QWDiskTableView::kRowHeight + 60;
    EXPECT_EQ(bar->maximum(), std::max(0, scrolled - t.viewport()->height()));
    bar->setValue(bar->maximum());
    const QRect last = t.visualItemRect(t.item(rows - 1));
    if (scrolled > t.viewport()->height()) {
      EXPECT_EQ(t.viewport()->height() - (last.bottom() + 1), 60);
    } else {
      EXPECT_EQ(bar->maximum(), 0);
    }
  }
}

TEST_F(DiskListTest, ARenameBeingTypedSurvivesADiskAppearing) {
  addVolume("sdb", "sdb1", "ntfs", "DATA", true);
  ASSERT_TRUE(waitListed(1));
  auto& cell = cellFor("sdb1");
  cell.actionRenameVolume();
  field(cell).setText(QStringLiteral("Photos"));

  // A disk plugged in after it reloads the list; the edit goes on.
  addVolume("sdc", "sdc1", "exfat", "CAMERA", true);
  ASSERT_TRUE(waitListed(2));
  ASSERT_TRUE(rowsShown(2));
  auto& same = cellFor("sdb1");
  EXPECT_TRUE(same.isEditing());
  EXPECT_EQ(field(same).text(), QStringLiteral("Photos"));

  same.controlTextDidEndEditing();
  ASSERT_TRUE(uitest::runUntil([&] { return eventCount("Rename_Result") == 1; }));
  ASSERT_EQ(renames(), 1u);
  EXPECT_EQ(disks->calls().back().bsdName, "sdb1");
  EXPECT_EQ(disks->calls().back().name, "Photos");
}

TEST_F(DiskListTest, ACellGivenAnotherDiskDropsTheEditAndRenamesNothing) {
  ASSERT_NO_FATAL_FAILURE(listTwoVolumes());
  QWDiskCellView* first = table().cellAt(0);
  ASSERT_EQ(first->disk()->bsdName(), "sdb1");
  first->actionRenameVolume();
  field(*first).setText(QStringLiteral("Photos"));

  // The disk being renamed goes; its row now shows the next disk.
  disks->remove("sdb1");
  disks->remove("sdb");
  ASSERT_TRUE(waitListed(1));
  ASSERT_TRUE(rowsShown(1));
  QWDiskCellView* now = table().cellAt(0);
  ASSERT_EQ(now->disk()->bsdName(), "sdc1");
  EXPECT_FALSE(now->isEditing());
  EXPECT_EQ(field(*now).text(), QStringLiteral("CAMERA"));
  EXPECT_TRUE(field(*now).isReadOnly());

  // Whatever ends an edit now (the field losing focus) sends nothing.
  now->controlTextDidEndEditing();
  uitest::runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(renames(), 0u);
  EXPECT_EQ(eventCount("Disk_Action"), 0u);
}

TEST_F(DiskListTest, TheEjectSpinnerFollowsItsDiskThroughReloads) {
  ASSERT_NO_FATAL_FAILURE(listTwoVolumes());
  disks->hold(true);
  cellFor("sdc1").actionEject();
  ASSERT_TRUE(uitest::runUntil([&] { return disks->pending() == 1; }));

  // Reloads while the eject runs: a disk appears after it, the disk before
  // it goes (the spinning disk moves to the row above, another cell).
  addVolume("sdd", "sdd1", "ntfs", "BACKUP", true);
  ASSERT_TRUE(waitListed(3));
  ASSERT_TRUE(rowsShown(3));
  EXPECT_TRUE(spinning(cellFor("sdc1")));
  EXPECT_FALSE(ejectShown(cellFor("sdc1")));
  disks->remove("sdb1");
  disks->remove("sdb");
  ASSERT_TRUE(waitListed(2));
  ASSERT_TRUE(rowsShown(2));
  EXPECT_TRUE(spinning(cellFor("sdc1")));
  EXPECT_FALSE(ejectShown(cellFor("sdc1")));
  // The cell that spun for it before shows the next disk, still.
  EXPECT_FALSE(spinning(cellFor("sdd1")));
  EXPECT_TRUE(ejectShown(cellFor("sdd1")));

  // The answers come: the ejected disk's row goes, the other one's cell is
  // untouched.
  disks->hold(false);
  uitest::runUntil([&] { return disks->release() == 0 && eventCount("Eject_Result") == 1; });
  ASSERT_EQ(eventCount("Eject_Result"), 1u);
  EXPECT_TRUE(hasEvent("Eject_Result", {{"succeed", "yes"}}));
  ASSERT_TRUE(uitest::runUntil([&] { return !screen().rowIndexForBSDName("sdc1"); }));
  ASSERT_TRUE(rowsShown(1));
  EXPECT_FALSE(spinning(cellFor("sdd1")));
  EXPECT_TRUE(ejectShown(cellFor("sdd1")));
}

}  // namespace
}  // namespace mainscreen_test
