// The main screen's actions: the erase target, one request per kind, rename
// rules, and the results of repair and erase.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include "app/ui/main/DiskRequestGate.hpp"
#include "app/ui/main/QWDiskCellView.hpp"
#include "app/ui/main/QWDiskTableView.hpp"
#include "platform/appkit/Alert.hpp"
#include "platform/appkit/MountNotifications.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"
#include "platform/xpc/Wire.hpp"
#include "tests/mainscreen/MainScreenFixture.hpp"

namespace mainscreen_test {
namespace {

namespace da = platform::diskarb;
using H = app::helperclient::ScriptedHelperTool;
using Op = da::scripted::Operation;
using platform::xpc::OptionalString;

// Counts the recorded backend calls for one operation on one BSD name; each match adds the bool's
// 1 to the sum.
std::size_t countCalls(const std::vector<da::scripted::Call>& calls, Op op,
                       const std::string& bsd) {
  std::size_t n = 0;
  for (const auto& c : calls) n += c.operation == op && c.bsdName == bsd;
  return n;
}

// Joins only the string arguments of a helper call, each followed by a space, so a test can search
// for a BSD name wherever it sits; arguments of other types are skipped.
std::string argumentsText(const H::Call& call) {
  std::string out;
  for (const auto& v : call.arguments) {
    if (auto* s = std::get_if<std::string>(&v)) out += *s + " ";
  }
  return out;
}

TEST_F(MainScreenActionsTest, EraseErasesTheConfirmedDiskEvenWhenTheListChangesMeanwhile) {
  addVolume("sdc", "sdc1", "exfat", "TARGET", true);
  addVolume("sdd", "sdd1", "exfat", "OTHER", true);
  ASSERT_TRUE(waitListed(2));
  auto& s = screen();
  // Row 0 here; the handler below pushes it to row 1 before the erase goes ahead.
  present("sdc1");  // row 0 now

  auto presenter = std::make_shared<AlertDuring>();
  // The presenter runs this while an alert is open; only a message starting with Erase, the
  // confirmation, changes the list.
  presenter->during = [&](const appkit::Alert& alert) {
    if (alert.messageText.find("Erase") != 0) return;
    // While the confirmation is open a disk appears before the target, so
    // the target's row is 1 and row 0 is another disk.
    addVolume("sdb", "sdb1", "exfat", "NEWCOMER", true);
    // Waits for the third disk to be listed, then 50 ms more so the reload reaches the table
    // before the confirmation returns.
    uitest::runUntil([&] { return controller->visibleDisks().size() == 3; });
    uitest::runUntil([] { return false; }, std::chrono::milliseconds(50));
  };
  appkit::setAlertPresenter(presenter);
  // Helper replies are used in call order: the access check answers true, then the NTFS format
  // answers.
  helper->enqueue(kFda, H::reply(true));
  helper->enqueue(kFormatNtfs, H::reply(OptionalString("formatted"), std::int32_t{0}));

  // In these tests tag 1 leads to kFormatNtfs. The disk erased must be the one named in the
  // confirmation, sdc1, even though row 0 now holds sdb1.
  s.handleEraseMenuItemAction(1);
  ASSERT_TRUE(uitest::runUntil([&] { return !helper->calls(kFormatNtfs).empty(); }));
  const auto call = helper->calls(kFormatNtfs)[0];
  EXPECT_NE(argumentsText(call).find("sdc1"), std::string::npos) << argumentsText(call);
  EXPECT_EQ(argumentsText(call).find("sdb1"), std::string::npos);
  // The confirmation named the volume, its device and its size.
  ASSERT_FALSE(presenter->shown.empty());
  EXPECT_NE(presenter->shown[0].messageText.find("TARGET (/dev/sdc1, "), std::string::npos)
      << presenter->shown[0].messageText;
  // The target is unmounted exactly once before the format, and the newcomer is never unmounted.
  EXPECT_EQ(countCalls(disks->calls(), Op::Unmount, "sdc1"), 1u);
  EXPECT_EQ(countCalls(disks->calls(), Op::Unmount, "sdb1"), 0u);
  ASSERT_TRUE(uitest::runUntil([&] { return s.busyDisks().empty(); }));
  // Puts back the fixture's scripted alerts for the steps that follow.
  appkit::setAlertPresenter(alerts);
}

TEST_F(MainScreenActionsTest, CancelledEraseStartsNothingAndOtherTagsDoNothing) {
  addVolume("sdc", "sdc1", "exfat", "TARGET", true);
  ASSERT_TRUE(waitListed(1));
  auto& s = screen();
  present("sdc1");
  // Tag 7 is no erase choice: no Disk_Action is tracked and no alert opens.
  s.handleEraseMenuItemAction(7);
  EXPECT_EQ(eventCount("Disk_Action"), 0u);
  // kAlertSecondButtonReturn answers the confirmation with its cancelling button; the Disk_Action
  // is still tracked, but nothing follows it.
  alerts->expect("Erase “TARGET (/dev/sdc1, 1.07 GB)”?", appkit::kAlertSecondButtonReturn);
  s.handleEraseMenuItemAction(0);
  EXPECT_TRUE(alerts->pending().empty());
  EXPECT_TRUE(hasEvent("Disk_Action", {{"action", "Erase"}}));
  // Waits 100 ms so that any work started late would still show up in the call logs checked below.
  uitest::runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(disks->calls().empty());
  EXPECT_TRUE(helper->calls(kFormat).empty());
  EXPECT_TRUE(s.busyDisks().empty());
}

TEST_F(MainScreenActionsTest, ASecondUnmountWaitsForTheRepairsUnmount) {
  addVolume("sdb", "sdb1", "ntfs", "DATA", true);
  addVolume("sdc", "sdc1", "exfat", "CAM", true);
  ASSERT_TRUE(waitListed(2));
  auto& s = screen();
  helper->enqueue(kFda, H::reply(true));
  helper->enqueue(kCheck, H::reply(OptionalString("clean"), std::int32_t{0}));
  // hold keeps backend answers back, so the repair's unmount stays pending.
  disks->hold(true);
  present("sdb1");
  s.repairSelectedDisk();
  ASSERT_TRUE(uitest::runUntil([&] { return disks->pending() == 1; }));
  EXPECT_TRUE(s.isBusy("sdb1"));

  present("sdc1");
  s.mountOrUnmount();  // must not replace the repair's unmount completion
  uitest::runUntil([] { return false; }, std::chrono::milliseconds(100));
  // Still only the repair's unmount is outstanding: the second unmount waits in the shared gate
  // and has not reached the backend.
  EXPECT_EQ(disks->pending(), 1u);
  EXPECT_EQ(countCalls(disks->calls(), Op::Unmount, "sdc1"), 0u);
  EXPECT_TRUE(ui::DiskRequestGate::shared().isPending(ui::DiskRequestGate::Kind::Unmount));

  // The answers come one after the other and both reach their owners.
  disks->hold(false);
  // With hold off, release delivers the held answer; the gate then starts the waiting sdc1
  // unmount, whose answer is no longer held.
  disks->release();
  ASSERT_TRUE(uitest::runUntil([&] { return !repairTexts.empty(); }));
  ASSERT_TRUE(uitest::runUntil([&] { return eventCount("Unmount_Result") == 1; }));
  EXPECT_TRUE(hasEvent("Unmount_Result", {{"succeed", "yes"}}));
  // The repair's text shows the check tool's output, the clean reply enqueued above.
  EXPECT_NE(repairTexts[0].find("clean"), std::string::npos);
  EXPECT_EQ(countCalls(disks->calls(), Op::Unmount, "sdc1"), 1u);
  ASSERT_TRUE(uitest::runUntil([&] { return s.busyDisks().empty(); }));
}

TEST_F(MainScreenActionsTest, RepairResultsReachTheRightPlace) {
  struct Case {
    const char* name;
    bool mounted;
    H::Outcome reply;
    bool remountFails;
    std::string repairText;  // fragment of the information popover, "" for none
    std::string alert;       // the alert expected, "" for none
    bool prompt;             // the Full Disk Access prompt
  } cases[] = {
      {"repaired", true, H::reply(OptionalString("volume is clean"), std::int32_t{0}), false,
       "volume is clean", "", false},
      {"tool failed with text", false, H::reply(OptionalString("bad sector"), std::int32_t{71}),
       false, "Repair failed\nbad sector", "", false},
      {"no full disk access", false,
       H::reply(OptionalString("Operation Not Permitted"), std::int32_t{1}), false, "", "", true},
      {"connection failed", false, H::connectionFailure(), false, "",
       "The volume could not be repaired.", false},
      {"repaired but not mounted again", true, H::reply(OptionalString("ok"), std::int32_t{0}),
       true, "ok", "“DATA” could not be mounted again", false},
  };
  // caseDisk gives each case its own disk, and none are removed, so the list grows by one each
  // case and waitListed(n) counts the earlier disks too.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [whole, bsd] = caseDisk(n++);
    addVolume(whole, bsd, "ntfs", "DATA", c.mounted);
    ASSERT_TRUE(waitListed(static_cast<std::size_t>(n)));
    auto& s = screen();
    present(bsd);
    repairTexts.clear();
    fullDiskAccessPrompts.clear();
    helper->enqueue(kFda, H::reply(true));
    helper->enqueue(kCheck, c.reply);
    // A busy answer to the mount that follows the repair, which is what makes the mounted-again
    // alert appear.
    if (c.remountFails) disks->script(Op::Mount, bsd, {da::kDAReturnBusy, "device busy"});
    // Expected alerts are queued before the action; pending() being empty afterwards shows that
    // each was shown.
    if (!c.alert.empty()) alerts->expect(c.alert);
    s.repairSelectedDisk();
    // Busy clears only at the end of the repair, remount included, so the checks below see its
    // final results.
    ASSERT_TRUE(uitest::runUntil([&] { return !s.isBusy(bsd); }));
    EXPECT_TRUE(alerts->pending().empty());
    // Exit code 1 with Operation Not Permitted gives the access prompt instead of text or an
    // alert; a connection failure gives only the alert.
    if (c.repairText.empty()) {
      EXPECT_TRUE(repairTexts.empty());
    } else {
      ASSERT_EQ(repairTexts.size(), 1u);
      EXPECT_NE(repairTexts[0].find(c.repairText), std::string::npos) << repairTexts[0];
    }
    EXPECT_EQ(fullDiskAccessPrompts.size(), c.prompt ? 1u : 0u);
    // A volume unmounted for the repair is mounted again, failing or not.
    EXPECT_EQ(countCalls(disks->calls(), Op::Mount, bsd), c.mounted ? 1u : 0u);
  }
}

TEST_F(MainScreenActionsTest, EraseResultsAndTheNtfsNoticeLookAtTheDiskAfterTheErase) {
  struct Case {
    const char* name;
    int tag;
    H::Outcome reply;
    bool becomesNtfs;  // what the disk reports after the erase
    std::string alert;
    bool prompt;
  } cases[] = {
      {"ntfs erase read back as NTFS: no notice", 1,
       H::reply(OptionalString("done"), std::int32_t{0}), true, "", false},
      {"ntfs erase still read as exFAT: the notice", 1,
       H::reply(OptionalString("done"), std::int32_t{0}), false, "The volume was formatted as NTFS",
       false},
      {"no full disk access", 1,
       H::reply(OptionalString("Operation Not Permitted"), std::int32_t{1}), false, "", true},
      {"tool failed", 1, H::reply(OptionalString(), std::int32_t{1}), false,
       "The volume could not be erased.", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [whole, bsd] = caseDisk(n++);
    addVolume(whole, bsd, "exfat", "CAM", true);
    ASSERT_TRUE(waitListed(static_cast<std::size_t>(n)));
    auto& s = screen();
    present(bsd);
    fullDiskAccessPrompts.clear();
    helper->enqueue(kFda, H::reply(true));
    helper->enqueue(kFormatNtfs, c.reply);
    // The confirmation comes first and is accepted by default; a result alert, if any, comes after
    // it.
    alerts->expect("Erase “CAM (/dev/" + bsd + ", 1.07 GB)”?");
    if (!c.alert.empty()) alerts->expect(c.alert);
    // The erase's unmount is held; meanwhile the volume comes to read as
    // NTFS (or not), which is what the disk is after the erase.
    disks->hold(true);
    s.handleEraseMenuItemAction(c.tag);
    ASSERT_TRUE(uitest::runUntil([&] { return disks->pending() == 1; }));
    // Changing idType while the unmount is held means the disk reads as NTFS after the erase; when
    // it stays exfat, the notice alert is expected.
    if (c.becomesNtfs) disks->change(bsd, [](da::DiskFacts& f) { f.idType = "ntfs"; });
    disks->hold(false);
    disks->release();
    ASSERT_TRUE(uitest::runUntil([&] { return !s.isBusy(bsd); }));
    // A further 50 ms gives a late result alert time to be shown before pending() is checked.
    uitest::runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(alerts->pending().empty());
    EXPECT_EQ(fullDiskAccessPrompts.size(), c.prompt ? 1u : 0u);
  }
}

TEST_F(MainScreenActionsTest, ARepairIgnoresOnlyItsOwnDisksUnmountAndEndsWhenTheDiskGoes) {
  auto fixed = addVolume("sdb", "sdb1", "ntfs", "DATA", true);
  auto other = addVolume("sdc", "sdc1", "ntfs", "OTHER", true);
  ASSERT_TRUE(waitListed(2));
  auto& s = screen();
  present("sdb1");
  // The helper never answers, so the repair stays busy until something else ends it.
  helper->suspendReplies();  // the repair never gets its answer
  s.repairSelectedDisk();
  // A nonzero count converts to true, so this waits for the repair's first unmount of sdb1.
  ASSERT_TRUE(uitest::runUntil([&] { return countCalls(disks->calls(), Op::Unmount, "sdb1"); }));
  ASSERT_TRUE(s.isBusy("sdb1"));

  // The repair's own unmount is not shown; another disk's is.
  s.handleWorkspaceNotification(
      {appkit::kDidUnmountNotification,
       {{appkit::kVolumeURLKey, appkit::volumeURL(fixed.mountPoints[0])}}});
  // sdc1 loses its mount points before its notification, so the backend agrees the volume is gone.
  disks->change("sdc1", [](da::DiskFacts& f) { f.mountPoints.clear(); });
  s.handleWorkspaceNotification(
      {appkit::kDidUnmountNotification,
       {{appkit::kVolumeURLKey, appkit::volumeURL(other.mountPoints[0])}}});
  // After the 100 ms wait there is still exactly one Disk_Unmounted, sdc1's; the notification for
  // the disk under repair is not tracked.
  ASSERT_TRUE(uitest::runUntil([&] { return eventCount("Disk_Unmounted") == 1; }));
  uitest::runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(eventCount("Disk_Unmounted"), 1u);
  EXPECT_TRUE(s.isBusy("sdb1"));

  // The disk goes away without an answer: it is busy no longer.
  disks->remove("sdb1");
  ASSERT_TRUE(waitListed(1));
  EXPECT_TRUE(uitest::runUntil([&] { return s.busyDisks().empty(); }));
}

// ---- mount and unmount ----

TEST_F(MainScreenActionsTest, MountAndUnmountResultsAreShownWhereTheyBelong) {
  // One row per mount or unmount outcome: the file system, the starting state, whether the backend
  // refuses, and where the result must appear.
  struct Case {
    const char* name;
    std::string fsType;
    bool mounted, mountable, refused;
    std::string alert;         // "" for none
    std::string failedWindow;  // "" for none
    std::string event;
    std::map<std::string, std::string> properties;
  } cases[] = {
      {"unmount", "ntfs", true, true, false, "", "", "Unmount_Result", {{"succeed", "yes"}}},
      {"unmount refused",
       "ntfs",
       true,
       true,
       true,
       "The volume could not be unmounted. A program may still be using it.",
       "",
       "Unmount_Result",
       {}},
      {"mount", "ntfs", false, true, false, "", "", "Mount_Result", {{"succeed", "yes"}}},
      {"ntfs mount refused: the mount-failed window",
       "ntfs",
       false,
       true,
       true,
       "",
       "“DATA” could not be mounted",
       "Mount_Result",
       {}},
      {"other mount refused: the alert",
       "exfat",
       false,
       true,
       true,
       "“DATA” could not be mounted",
       "",
       "",
       {}},
      {"not mountable",
       "ntfs",
       false,
       false,
       false,
       "This volume cannot be mounted.",
       "",
       "Mount_Result",
       {{"succeed", "no"}, {"reason", "Volume id not mountable"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [whole, bsd] = caseDisk(n++);
    addVolume(whole, bsd, c.fsType, "DATA", c.mounted);
    // With no file system the volume is not mountable; the wait below makes sure the controller
    // sees that before the action.
    if (!c.mountable) disks->change(bsd, [](da::DiskFacts& f) { f.hasFilesystem = false; });
    ASSERT_TRUE(waitListed(static_cast<std::size_t>(n)));
    ASSERT_TRUE(uitest::runUntil([&] {
      for (const auto& d : controller->visibleDisks())
        if (d->bsdName() == bsd) return d->isMountable() == c.mountable;
      return false;
    }));
    auto& s = screen();
    present(bsd);
    mountFailedWindows.clear();
    if (c.refused) {
      // The refusal is scripted for the operation the action will send: unmount when mounted,
      // mount otherwise.
      disks->script(c.mounted ? Op::Unmount : Op::Mount, bsd, {da::kDAReturnBusy, "busy"});
    }
    if (!c.alert.empty()) alerts->expect(c.alert);
    // Events tracked before the action, so only new ones count.
    const auto before = trackedEvents().size();
    s.mountOrUnmount();
    ASSERT_TRUE(uitest::runUntil([&] {
      // A mountable case waits for at least two new events and an unmountable one for at least
      // one, so the result event is in place before the checks.
      return alerts->pending().empty() && (c.failedWindow.empty() || !mountFailedWindows.empty()) &&
             (c.event.empty() || trackedEvents().size() > before + (c.mountable ? 1u : 0u));
    }));
    if (!c.failedWindow.empty()) {
      ASSERT_EQ(mountFailedWindows.size(), 1u);
      // The window is recorded as its message and the BSD name joined by "|".
      EXPECT_EQ(mountFailedWindows[0], c.failedWindow + "|" + bsd);
    }
    if (!c.event.empty()) {
      const auto tracked = trackedEvents();
      ASSERT_GT(tracked.size(), before);
      EXPECT_EQ(tracked.back().name, c.event);
      if (!c.properties.empty()) {
        EXPECT_EQ(tracked.back().properties, c.properties);
      } else {
        // Cases that list no properties only need succeed=no.
        EXPECT_EQ(tracked.back().properties.at("succeed"), "no");
      }
    }
    // The pane still shows the disk the action was for.
    EXPECT_EQ(s.presentedBsdName(), bsd);
  }
}

// ---- eject ----

TEST_F(MainScreenActionsTest, EjectRemovesTheRowOrSaysWhyNot) {
  struct Case {
    const char* name;
    bool refused;
  } cases[] = {{"ejected", false}, {"refused", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Disks sdb, sdc and so on; each case removes its disk at the end, so the list holds one row
    // at a time and waitListed(1) applies each time.
    const std::string whole = std::string("sd") + static_cast<char>('b' + n++);
    const std::string bsd = whole + "1";
    addVolume(whole, bsd, "ntfs", "DATA", true);
    ASSERT_TRUE(waitListed(1));
    auto& s = screen();
    ASSERT_TRUE(uitest::runUntil([&] { return s.rowIndexForBSDName(bsd).has_value(); }));
    auto* table = s.findChild<QWDiskTableView*>("diskTableView");
    ASSERT_TRUE(uitest::runUntil([&] { return table->count() == 1; }));
    auto* cell = table->cellAt(0);
    auto* button = cell->findChild<QToolButton*>("ejectActionButton");
    ASSERT_FALSE(button->isHidden());
    if (c.refused) {
      // Eject is scripted on the whole disk, not on the partition.
      disks->script(Op::Eject, whole, {da::kDAReturnBusy, "busy"});
      alerts->expect("The disk could not be ejected.");
    }
    const auto results = eventCount("Eject_Result");
    auto successes = [&] {
      std::size_t k = 0;
      for (const auto& e : trackedEvents())
        k += e.name == "Eject_Result" && e.properties.at("succeed") == "yes";
      return k;
    };
    const auto successesBefore = successes();
    cell->actionEject();
    EXPECT_TRUE(button->isHidden());  // the spinner runs in its place
    ASSERT_TRUE(uitest::runUntil([&] { return eventCount("Eject_Result") == results + 1; }));
    EXPECT_TRUE(hasEvent("Disk_Action", {{"action", "Eject"}}));
    if (c.refused) {
      EXPECT_TRUE(alerts->pending().empty());
      EXPECT_EQ(successes(), successesBefore);
      // After the refusal the button comes back for another try.
      EXPECT_FALSE(table->cellAt(0)->findChild<QToolButton*>("ejectActionButton")->isHidden());
      // A reload afterwards (its description changes) keeps the button for
      // another try, though the eject's unmount left the volume unmounted.
      disks->change(bsd, [](da::DiskFacts& f) { f.idLabel = "DATA 2"; });
      // The new label shows in the field once the reload has reached the cell.
      ASSERT_TRUE(uitest::runUntil([&] {
        return table->cellAt(0)->findChild<QLineEdit*>("volumeNameField")->text() ==
               QStringLiteral("DATA 2");
      }));
      EXPECT_FALSE(table->cellAt(0)->findChild<QToolButton*>("ejectActionButton")->isHidden());
      // Leave the list empty for the next case.
      disks->remove(bsd);
      // Both the partition and its whole disk go, so the next case starts with an empty list.
      disks->remove(whole);
      ASSERT_TRUE(waitListed(0));
    } else {
      EXPECT_EQ(successes(), successesBefore + 1);
      ASSERT_TRUE(waitListed(0));
      ASSERT_TRUE(uitest::runUntil([&] { return table->count() == 0; }));
    }
  }
}

// ---- rename ----

class RenameTest : public MainScreenTest {
 protected:
  // Every rename test lists one volume, so its cell is always row 0.
  QWDiskCellView* cell() {
    return screen().findChild<QWDiskTableView*>("diskTableView")->cellAt(0);
  }
  QLineEdit* field() { return cell()->findChild<QLineEdit*>("volumeNameField"); }
  // Starts a rename and sets the text without ending the edit; each caller decides how the edit
  // ends.
  void type(const QString& text) {
    cell()->actionRenameVolume();
    field()->setText(text);
  }
};

TEST_F(RenameTest, OnlyAChangedNameThatFitsIsSent) {
  addVolume("sdb", "sdb1", "ntfs", "DATA", true);
  ASSERT_TRUE(waitListed(1));
  screen();

  // Esc: nothing sent, the old name back.
  type("Other");
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // The key event goes straight to the field, so no window focus is needed.
  QCoreApplication::sendEvent(field(), &esc);
  EXPECT_FALSE(cell()->isEditing());
  EXPECT_EQ(field()->text().toStdString(), "DATA");

  // Unchanged after trimming, or empty: nothing sent.
  for (const char* text : {"  DATA \n", "   "}) {
    type(QString::fromUtf8(text));
    cell()->controlTextDidEndEditing();
    EXPECT_EQ(field()->text().toStdString(), "DATA");
  }
  // Longer than NTFS takes: refused with the reason.
  alerts->expect("The volume could not be renamed.");
  // 129 characters, one over the 128 limit that the reason names.
  type(QString(129, QChar('x')));
  cell()->controlTextDidEndEditing();
  EXPECT_TRUE(alerts->pending().empty());
  ASSERT_FALSE(alerts->shown().empty());
  EXPECT_NE(alerts->shown().back().informativeText.find("128"), std::string::npos);
  EXPECT_EQ(field()->text().toStdString(), "DATA");
  uitest::runUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(countCalls(disks->calls(), Op::Rename, "sdb1"), 0u);
  EXPECT_EQ(eventCount("Disk_Action"), 0u);

  // A new name, trimmed, is sent once.
  type(QStringLiteral("  Photos  "));
  cell()->controlTextDidEndEditing();
  ASSERT_TRUE(uitest::runUntil([&] { return eventCount("Rename_Result") == 1; }));
  ASSERT_EQ(countCalls(disks->calls(), Op::Rename, "sdb1"), 1u);
  EXPECT_EQ(disks->calls().back().name, "Photos");
  EXPECT_TRUE(hasEvent("Disk_Action", {{"action", "Rename"}}));
  EXPECT_TRUE(hasEvent("Rename_Result", {{"succeed", "yes"}}));
}

// A name beginning with "-" reaches a label tool that reads it as an option
// (ntfslabel, exfatlabel: their usage text instead of a rename): refused
// here with the reason, on those file systems only.
TEST_F(RenameTest, ANameALabelToolWouldReadAsAnOptionIsRefused) {
  struct Case {
    const char* fsType;
    const char* name;
    bool sent;
  };
  // Only ntfs and exfat refuse a leading "-"; ext4 accepts it, and " -Pad" is refused because
  // trimming comes before the check.
  const Case cases[] = {
      {"ntfs", "-Photos", false}, {"exfat", "-x", false},   {"ntfs", "Photos-2024", true},
      {"ext4", "-Photos", true},  {"ntfs", " -Pad", false},  // trimmed first
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fsType) + " \"" + c.name + "\"");
    const auto [whole, bsd] = caseDisk(n++);
    addVolume(whole, bsd, c.fsType, "DATA", true);
    ASSERT_TRUE(waitListed(static_cast<std::size_t>(n)));
    auto* table = screen().findChild<QWDiskTableView*>("diskTableView");
    // Each case adds one disk, so the table has n rows.
    ASSERT_TRUE(uitest::runUntil([&] { return table->count() == n; }));
    auto row = screen().rowIndexForBSDName(bsd);
    ASSERT_TRUE(row);
    auto* cell = table->cellAt(*row);
    // The refusal alert is expected before the edit ends, since it is shown as the edit ends.
    if (!c.sent) alerts->expect("The volume could not be renamed.");
    cell->actionRenameVolume();
    cell->findChild<QLineEdit*>("volumeNameField")->setText(QString::fromUtf8(c.name));
    cell->controlTextDidEndEditing();
    EXPECT_TRUE(alerts->pending().empty());
    if (c.sent) {
      ASSERT_TRUE(
          uitest::runUntil([&] { return countCalls(disks->calls(), Op::Rename, bsd) == 1; }));
    } else {
      ASSERT_FALSE(alerts->shown().empty());
      EXPECT_NE(alerts->shown().back().informativeText.find("cannot begin with “-”"),
                std::string::npos)
          << alerts->shown().back().informativeText;
      uitest::runUntil([] { return false; }, std::chrono::milliseconds(50));
      EXPECT_EQ(countCalls(disks->calls(), Op::Rename, bsd), 0u);
      // After a refusal the field shows the old name again.
      EXPECT_EQ(cell->findChild<QLineEdit*>("volumeNameField")->text().toStdString(), "DATA");
    }
  }
}

// Whatever the service answers, the alert says one sentence; the tool's own
// output is kept behind the details and in the console, never the message.
TEST_F(RenameTest, AFailedRenameSaysOneSentenceAndKeepsTheToolsOutputForTheDetails) {
  // A long, multi-line text in the manner of a tool's usage output, ending with -option24, used as
  // the backend's message for every status.
  std::string usage = "ntfslabel: unknown option\n";
  for (int i = 0; i < 25; ++i) usage += "    -option" + std::to_string(i) + "  what it does\n";
  struct Case {
    da::DAReturn status;
    std::string sentence;
  };
  const Case cases[] = {
      {da::kDAReturnError, "The system’s disk service refused the request."},
      {da::kDAReturnNotPermitted, "You are not allowed to do this with the volume."},
      {da::kDAReturnBusy, "The volume is in use."},
      {da::kDAReturnBadArgument, "The file system does not accept this request as given."},
  };
  addVolume("sdb", "sdb1", "ntfs", "DATA", true);
  ASSERT_TRUE(waitListed(1));
  screen();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    disks->script(Op::Rename, "sdb1", {c.status, usage});
    alerts->expect("The volume could not be renamed.");
    const auto shownBefore = alerts->shown().size();
    type(QStringLiteral("Photos"));
    cell()->controlTextDidEndEditing();
    ASSERT_TRUE(uitest::runUntil([&] { return alerts->shown().size() == shownBefore + 1; }));
    const auto alert = alerts->shown().back();
    // The informative text starts with the sentence for the status and stays on one line, with
    // none of the tool's output.
    EXPECT_EQ(alert.informativeText.find(c.sentence), 0u) << alert.informativeText;
    EXPECT_EQ(alert.informativeText.find('\n'), std::string::npos) << alert.informativeText;
    EXPECT_EQ(alert.informativeText.find("option"), std::string::npos);
    // The details keep the whole output, down to its last line.
    EXPECT_NE(alert.detailedText.find("-option24"), std::string::npos) << alert.detailedText;
    ASSERT_TRUE(uitest::runUntil([&] { return field()->text() == QStringLiteral("DATA"); }));
  }
  // The console holds either the exact failure line with the full output, or some line that
  // carries its last option.
  EXPECT_TRUE(hasLine("Rename failed: Disk arbitration error\n\n" + usage) ||
              std::any_of(lines().begin(), lines().end(), [](const std::string& line) {
                return line.find("-option24") != std::string::npos;
              }));
}

TEST_F(RenameTest, ARefusedRenameSaysWhyAndShowsTheOldName) {
  addVolume("sdb", "sdb1", "ntfs", "DATA", true);
  ASSERT_TRUE(waitListed(1));
  screen();
  disks->script(Op::Rename, "sdb1", {da::kDAReturnNotPermitted, "not permitted"});
  alerts->expect("The volume could not be renamed.");
  type(QStringLiteral("Photos"));
  cell()->controlTextDidEndEditing();
  // The result event is tracked even though the rename was refused.
  ASSERT_TRUE(uitest::runUntil([&] { return eventCount("Rename_Result") == 1; }));
  ASSERT_TRUE(uitest::runUntil([&] { return alerts->pending().empty(); }));
  EXPECT_FALSE(hasEvent("Rename_Result", {{"succeed", "yes"}}));
  // The field goes back to the old name once the refusal has come back.
  ASSERT_TRUE(uitest::runUntil([&] { return field()->text() == QStringLiteral("DATA"); }));
}

}  // namespace
}  // namespace mainscreen_test
