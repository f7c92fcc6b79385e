// The main screen, the content of the status item's popover: the list of the
// disks the user can work with and, beside it, the detail pane of one of them
// with its actions (open, mount or unmount, repair, erase, device details).
//
// The presented disk is held by its BSD name, never by a row: a reload of the
// list keeps the pane, the selection and the next action on the same disk.
// Every action takes its target once, before any alert. Operations in
// progress are a set of BSD names owned by this screen (a disk stays busy
// until its own operation ends or the disk disappears). Mount, unmount and
// rename requests go through the application's DiskRequestGate, so a second
// request of a kind never replaces the completion of a pending one.
//
// Callbacks from other threads hop to the main queue and hold the screen
// weakly (QPointer): a closed popover's screen never receives a late answer,
// while the operation itself (a remount after a repair, say) still finishes.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/disks/Disk.hpp"
#include "app/helperclient/HelperReplyRules.hpp"

namespace Ui {
class QWViewController;
}
namespace app::disks {
class DiskController;
class DiskResult;
}  // namespace app::disks
namespace appkit {
struct WorkspaceNotification;
class MountWatcher;
class Popover;
}  // namespace appkit
namespace platform::foundation {
struct ObserverToken;
}
class QMenu;

class QWViewController : public QWidget {
  Q_OBJECT

 public:
  enum class EraseType { ExFAT = 0, NTFS = 1 };
  using ControllerPtr = std::shared_ptr<app::disks::DiskController>;
  using PrivilegedResult = app::helperclient::PrivilegedDiskOperationResult;

  // What this screen opens that other screens provide. Each is set once by
  // the application (or a test); an unset one falls back as noted.
  struct Hooks {
    // The device-detail popover for a BSD name, anchored at `anchor`
    // (unset: nothing).
    std::function<void(const std::string& bsdName, QWidget* anchor)> showDeviceDetails;
    // The Full Disk Access prompt (unset: the feedback alert path).
    std::function<void()> showFullDiskAccessPrompt;
    // The mount-failed window: title, message, source, BSD name (unset: the
    // generic failure alert with the feedback choice).
    std::function<void(const std::string& title, const std::string& message,
                       const std::string& source, const std::string& bsdName)>
        showMountFailedWindow;
    // The repair information popover with `text`, under `anchor` (unset: a
    // transient popover of this screen).
    std::function<void(const std::string& text, QWidget* anchor)> showRepairInformation;
    // Runs once, when the first main screen has loaded (the start-up remount).
    std::function<void()> mainScreenDidLoad;
  };
  static Hooks& hooks();

  // `controller`: the shared disk controller when none is given.
  // `watchMounts`: watch the system's mount table for mounts, unmounts and
  // renames (tests deliver those notifications themselves).
  explicit QWViewController(QWidget* parent = nullptr, ControllerPtr controller = {},
                            bool watchMounts = true);
  ~QWViewController() override;

  // A fresh main screen (what the popover is given).
  static std::unique_ptr<QWidget> make();

  // ---- list and pane ----
  std::vector<app::disks::DiskPtr> visibleDisks() const;
  std::optional<int> rowIndexForBSDName(const std::string& bsdName) const;
  // The disk the pane shows and the actions act on; null when none.
  app::disks::DiskPtr presentedDisk() const;
  const std::string& presentedBsdName() const { return presentedBsdName_; }
  // Presents the disk of `row` (selection of the list).
  void selectRow(int row);
  void reloadDiskList();
  void updateDetailView(const app::disks::DiskPtr& disk);
  // The count label (and the empty-list text) for `count` listed disks.
  void updateTotalDisksLabel(std::size_t count);
  bool isBusy(const std::string& bsdName) const { return busy_.count(bsdName) > 0; }
  const std::set<std::string>& busyDisks() const { return busy_; }

  // ---- notifications ----
  void handleWorkspaceNotification(const appkit::WorkspaceNotification& notification);
  // `bsdName` from the application's own notifications; `volumeURL` from the
  // workspace's.
  void handleDidMountNotification(std::optional<std::string> bsdName,
                                  std::optional<std::string> volumeURL);
  void handleDidUnmountNotification(std::optional<std::string> bsdName,
                                    std::optional<std::string> volumeURL);
  void handleDidRenameNotification(const std::string& oldVolumeURL);
  void fixDiskWhenMountFailed(const std::string& bsdName);

  // ---- actions ----
  void openInFinder();
  void mountOrUnmount();
  void repairSelectedDisk();
  void showEraseMenu();
  // Tag 0: ExFAT, tag 1: NTFS, anything else: nothing.
  void handleEraseMenuItemAction(int tag);
  void confirmErase(EraseType type);
  void showDeviceDetail();
  void updateHelperRelatedFeaturesUI();

  QMenu* eraseMenu() const { return eraseMenu_; }
  Ui::QWViewController& widgets() const { return *ui_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  class Listener;
  struct Target {
    app::disks::DiskPtr disk;
    std::string bsdName;
  };

  void registerObservers();
  void setupViews();
  void viewWillAppear();
  app::disks::DiskPtr diskForBSDName(const std::string& bsdName) const;
  // The known disk rebuilt from a fresh description, and the list reloaded.
  app::disks::DiskPtr refreshDisk(const std::string& bsdName);
  std::optional<std::string> bsdNameForVolumeURL(const std::string& volumeURL,
                                                 bool scanKnown) const;
  void forgetDisksThatWentAway();

  void showUnmountResult(const app::disks::DiskResult& result, const std::string& bsdName);
  void showMountResult(const app::disks::DiskResult& result, const Target& target);
  void showMountFailure(const std::optional<std::string>& log, const Target& target,
                        const app::disks::DiskResult& result);
  void showRepairResult(const PrivilegedResult& result, const std::string& bsdName,
                        const std::optional<app::disks::DiskResult>& remount);
  void showEraseResult(const PrivilegedResult& result, const std::string& bsdName, EraseType type,
                       const std::optional<app::disks::DiskResult>& remount);
  void reportRemountFailure(const std::string& bsdName, const app::disks::DiskResult& remount);
  void showFullDiskAccessPrompt();
  void showRepairInformation(const std::string& text);
  void hideResultMarkLater(QWidget* mark);

  std::unique_ptr<Ui::QWViewController> ui_;
  ControllerPtr controller_;
  std::shared_ptr<Listener> listener_;
  std::unique_ptr<appkit::MountWatcher> mountWatcher_;
  std::vector<platform::foundation::ObserverToken> observers_;
  QMenu* eraseMenu_ = nullptr;
  std::unique_ptr<appkit::Popover> repairPopover_;

  std::string presentedBsdName_;
  // A busy disk that left the list while presented: presented again when it
  // comes back, unless the user chose another row meanwhile.
  std::string awaitedBsdName_;
  std::set<std::string> busy_;
  std::set<std::string> fixing_;
  std::set<std::string> erasing_;
  // Disks the list has shown mounted, until their unmount is reported: a
  // reload may drop an unmounted volume's row (a loop device's) before the
  // mount table's notice of that unmount arrives.
  std::set<std::string> shownMounted_;
  bool reloading_ = false;
};
