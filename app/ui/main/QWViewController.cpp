/*
 * Runs the main screen: it builds the disk list and the detail pane, keeps the presented disk by
 * BSD name across reloads, and turns disk-controller callbacks, mount-table notifications and the
 * application's own notifications into work on the main queue. Each reload reads the controller's
 * visible disks, refills the reused table cells and presents one disk in the pane through
 * updateDetailView. The busy, fixing, erasing and shown-mounted name sets are pruned against the
 * controller's known disks on every reload. Queued callbacks capture the screen as a QPointer and
 * return early once it is destroyed.
 */
#include "app/ui/main/QWViewController.hpp"

#include <QIcon>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <utility>

#include "app/console/Console.hpp"
#include "app/disks/DiskController.hpp"
#include "app/disks/DiskTypeText.hpp"
#include "app/helperclient/DiskOperationEvents.hpp"
#include "app/settings/Settings.hpp"
#include "app/settings/SettingsKeys.hpp"
#include "app/ui/controls/Localizable.hpp"
#include "app/ui/main/DiskRequestGate.hpp"
#include "app/ui/main/QWDiskCellView.hpp"
#include "app/ui/main/QWDiskRowView.hpp"
#include "app/ui/main/UsedFraction.hpp"
#include "app/ui/shell/ApplicationShell.hpp"
#include "app/ui/utils/QWUtils.hpp"
#include "platform/appkit/MountNotifications.hpp"
#include "platform/appkit/NamedColor.hpp"
#include "platform/appkit/NamedImage.hpp"
#include "platform/appkit/Popover.hpp"
#include "platform/appkit/Workspace.hpp"
#include "platform/diskarb/Keys.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/ByteCountFormatter.hpp"
#include "platform/foundation/LocalizedFormat.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "shared/NotificationNames.hpp"
#include "ui_QWViewController.h"

namespace {

namespace events = app::helperclient::disk_events;
using ui::DiskRequestGate;
namespace fd = platform::foundation;
using app::disks::Disk;
using app::disks::DiskController;
using app::disks::DiskPtr;

// Looks `key` up through the UI localization table.
QString loc(std::string_view key) { return ui::localized(key); }
// Localizes `key` and fills its single placeholder with `argument`.
QString format(std::string_view key, const std::string& argument) {
  return QString::fromStdString(fd::formatLocalized(loc(key).toStdString(), {argument}));
}
// Human-readable file byte count, such as a size label in the pane.
std::string bytes(std::int64_t count) { return fd::fileByteCountString(count); }

// "/media/x/" and "/media/x" name the same mount point.
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The size guard keeps the root intact: "///" becomes "/", never an empty string.
  return path;
}

// The path part of a URL with trailing slashes trimmed, or nullopt when the URL has no path; used
// to compare volume URLs with mount points.
std::optional<std::string> pathOfURL(const std::string& url) {
  auto path = platform::plist::Url{url}.path();
  if (!path) return std::nullopt;
  return withoutTrailingSlash(*path);
}

// The notification's object as a string (a BSD name in this screen's notifications), or nullopt
// when it is missing or not a string.
std::optional<std::string> stringObject(const fd::Notification& n) {
  if (n.object && n.object->string()) return *n.object->string();
  return std::nullopt;
}

}  // namespace

// Hears the disk controller (on its queue) and hands what matters to the
// screen on the main queue, while the screen still exists.
class QWViewController::Listener : public app::disks::DiskControllerDelegate,
                                   public app::disks::DiskControllerMountDelegate {
 public:
  // Held weakly, so a callback that arrives after the screen is destroyed finds a null pointer.
  explicit Listener(QWViewController* screen) : screen_(screen) {}

  // Any change to the disk set reloads the whole list; no single row is patched.
  void diskAppeared(const DiskPtr&) override { reload(); }
  void diskDisappeared(const DiskPtr&) override { reload(); }
  // A changed description may show or hide a disk (a loop volume is listed
  // only while mounted, and udisks2 may report the mount after the disk).
  void diskDescriptionChanged(const DiskPtr&, const std::vector<std::string>&) override {
    reload();
  }
  // Mount, unmount and eject results need no action here: the list follows them through
  // description changes and the mount notifications the screen observes.
  void diskMounted(const DiskPtr&, const platform::diskarb::DADissenterRef&) override {}
  void diskUnmounted(const DiskPtr&, const platform::diskarb::DADissenterRef&) override {}
  void diskEjected(const DiskPtr&, const platform::diskarb::DADissenterRef&) override {}

 private:
  // The pointer is copied into the block so that the check runs on the main queue, at the moment
  // the block runs, not when it is queued.
  void reload() {
    QPointer<QWViewController> screen = screen_;
    platform::dispatch::mainQueue()->async([screen] {
      if (screen) screen->reloadDiskList();
    });
  }
  QPointer<QWViewController> screen_;
};

// One Hooks object, created on first use and shared by every screen; what the application sets on
// it applies to all of them.
QWViewController::Hooks& QWViewController::hooks() {
  static Hooks instance;
  return instance;
}

// Falls back to the shared controller when `controller` is null, so tests can inject their own.
QWViewController::QWViewController(QWidget* parent, ControllerPtr controller, bool watchMounts)
    : QWidget(parent),
      ui_(std::make_unique<Ui::QWViewController>()),
      controller_(controller ? std::move(controller) : DiskController::shared()),
      listener_(std::make_shared<Listener>(this)) {
  // The generated widgets must exist before anything below touches ui_.
  ui_->setupUi(this);
  ui::applyLocKeys(this);
  // Also connects to the helper tool and installs the listener as both controller delegates.
  registerObservers();
  // Without a watcher, mounts, unmounts and renames reach the screen only through direct calls to
  // handleWorkspaceNotification.
  if (watchMounts) {
    QPointer<QWViewController> self(this);
    mountWatcher_ =
        std::make_unique<appkit::MountWatcher>([self](const appkit::WorkspaceNotification& n) {
          if (self) self->handleWorkspaceNotification(n);
        });
  }
  setupViews();
  // The notification's object is the BSD name of the disk that failed to mount; a notification
  // without a string object is ignored.
  observers_.push_back(fd::NotificationCenter::defaultCenter().addObserver(
      notification_names::kFixDiskWhenMountFailed, std::nullopt,
      [self = QPointer<QWViewController>(this)](const fd::Notification& n) {
        auto bsd = stringObject(n);
        if (self && bsd) self->fixDiskWhenMountFailed(*bsd);
      }));
  // Fills the list before the first show, so the screen is populated as soon as it is built.
  reloadDiskList();
  // The flag is static, so it is shared by every instance: only the first screen constructed in
  // the process runs the hook, and later screens skip it.
  static bool loadedOnce = false;
  if (!loadedOnce) {
    loadedOnce = true;
    // The start-up remount begins when the first main screen has loaded.
    if (hooks().mainScreenDidLoad) hooks().mainScreenDidLoad();
  }
}

// Each observer added in the constructor and in registerObservers is removed here, so the
// notification center never calls into a destroyed screen.
QWViewController::~QWViewController() {
  for (const auto& token : observers_)
    fd::NotificationCenter::defaultCenter().removeObserver(token);
}

std::unique_ptr<QWidget> QWViewController::make() { return std::make_unique<QWViewController>(); }

// The application's own mount and eject notifications carry the BSD name as their object; they
// reach the same handlers as the workspace notifications, with no volume URL.
void QWViewController::registerObservers() {
  auto& center = fd::NotificationCenter::defaultCenter();
  QPointer<QWViewController> self(this);
  observers_.push_back(center.addObserver(
      notification_names::kAppStartDiskMount, std::nullopt, [self](const fd::Notification& n) {
        if (self) self->handleDidMountNotification(stringObject(n), std::nullopt);
      }));
  observers_.push_back(center.addObserver(
      notification_names::kDiskEject, std::nullopt, [self](const fd::Notification& n) {
        if (self) self->handleDidUnmountNotification(stringObject(n), std::nullopt);
      }));
  // The setting is inverted: the hibernate check is turned on unless the user chose to ignore the
  // hibernate file.
  const bool ignoreHibernate =
      app::settings::QWDefaults::boolean(app::settings::kIgnoreHibernateFile);
  // The connection is made before the configuration request that needs the helper.
  controller_->connectToHelperTool();
  controller_->sysctlConfigureKextHibernateCheck(
      !ignoreHibernate, [](const app::helperclient::KextConfigurationResult& result) {
        // The outcome is only written to the console; the screen shows nothing for it.
        if (result.ok()) {
          app::console::plainLine("Success");
        } else {
          app::console::plainLine("failed to set: " + result.error().localizedDescription());
        }
      });
  // Installed last, after the observers, so controller callbacks start once the screen is wired.
  controller_->setDelegate(listener_);
  controller_->setMountDelegate(listener_);
}

void QWViewController::setupViews() {
  ui_->appNameLabel->setText(QString::fromStdString(QWUtils::appName()));
  // A path keeps its end in sight when it is too long for the pane.
  ui_->mountPointLabel->setElideMode(Qt::ElideMiddle);
  ui_->totalSpaceBgView->setStyleSheet(
      QStringLiteral("QFrame#totalSpaceBgView { border: 1px solid rgb(205, 205, 205); "
                     "padding: 6px 8px; }"));
  // The three spinners share one look and stay hidden until a disk is busy.
  for (auto* spinner :
       {ui_->mountProgressIndicator, ui_->repairProgressIndicator, ui_->eraseProgressIndicator}) {
    spinner->setColor(QColor(90, 96, 106));
    spinner->setNumberOfFins(12);
    spinner->setVisible(false);
  }
  ui_->repairResultImageView->setVisible(false);
  ui_->eraseResultImageView->setVisible(false);
  ui_->fixGrayStackView->setVisible(false);

  // Each action's data is its EraseType as an int (ExFAT 0, NTFS 1), the tag that
  // handleEraseMenuItemAction reads back.
  eraseMenu_ = new QMenu(this);
  eraseMenu_->addAction(loc("Disk.Action.Erase.ExFAT"))
      ->setData(static_cast<int>(EraseType::ExFAT));
  eraseMenu_->addAction(loc("Disk.Action.Erase.NTFS"))->setData(static_cast<int>(EraseType::NTFS));
  // Acted on after the menu's own signal has returned: the confirmation
  // runs an event loop, in which a second start may replace this screen and
  // its menu.
  connect(
      eraseMenu_, &QMenu::triggered, this,
      [this](QAction* action) { handleEraseMenuItemAction(action->data().toInt()); },
      Qt::QueuedConnection);

  // setCurrentRow emits currentRowChanged; while reloading_ is set (during reloadDiskList or
  // selectRow's own call) the signal is ignored, so it neither recurses nor clears the awaited
  // disk.
  connect(ui_->diskTableView, &QListWidget::currentRowChanged, this, [this](int row) {
    if (!reloading_ && row >= 0) selectRow(row);
  });
  connect(ui_->actionOpen, &QPushButton::clicked, this, [this] { openInFinder(); });
  connect(ui_->actionUnmount, &QPushButton::clicked, this, [this] { mountOrUnmount(); });
  connect(ui_->actionRepair, &QPushButton::clicked, this, [this] { repairSelectedDisk(); });
  // Fix-gray runs the same repair as the Repair button.
  connect(ui_->actionFixGray, &QPushButton::clicked, this, [this] { repairSelectedDisk(); });
  connect(ui_->actionErase, &QPushButton::clicked, this, [this] { showEraseMenu(); });
  connect(ui_->detailButton, &QToolButton::clicked, this, [this] { showDeviceDetail(); });
  // The status menu opens only while an application shell exists.
  connect(ui_->settingsButton, &QToolButton::clicked, this, [] {
    if (auto* shell = ui::ApplicationShell::current()) shell->showStatusMenu();
  });
  connect(ui_->closeButton, &QToolButton::clicked, this, [] { ui::closePopover(); });
  ui_->repairTutorialButton->setText(loc("Main.RepairTutorial"));
  // The button appears only when a tutorial URL is configured; the URL is read again at click
  // time.
  ui_->repairTutorialButton->setVisible(!QWUtils::repairTutorialURL().empty());
  connect(ui_->repairTutorialButton, &QPushButton::clicked, this, [] {
    const std::string url = QWUtils::repairTutorialURL();
    if (!url.empty()) appkit::openURL(url);
  });
}

// Every show, not just the first, refreshes the list and the pane.
void QWViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  viewWillAppear();
}

void QWViewController::viewWillAppear() {
  reloadDiskList();
  // The pane is refreshed from the presented disk as it stands after the reload.
  if (auto disk = presentedDisk()) updateDetailView(disk);
}

// ---- list ----

std::vector<DiskPtr> QWViewController::visibleDisks() const { return controller_->visibleDisks(); }

// A linear search of a fresh visible list; the index matches the table's row only while the table
// was last filled from that same list.
std::optional<int> QWViewController::rowIndexForBSDName(const std::string& bsdName) const {
  const auto disks = visibleDisks();
  for (std::size_t i = 0; i < disks.size(); ++i) {
    if (disks[i]->bsdName() == bsdName) return static_cast<int>(i);
  }
  return std::nullopt;
}

// A disk without a BSD name never matches, since its empty optional is not equal to any string.
DiskPtr QWViewController::diskForBSDName(const std::string& bsdName) const {
  for (const auto& disk : visibleDisks()) {
    if (disk->bsdName() == bsdName) return disk;
  }
  return nullptr;
}

// An empty presented name means no disk is presented.
DiskPtr QWViewController::presentedDisk() const {
  return presentedBsdName_.empty() ? nullptr : diskForBSDName(presentedBsdName_);
}

// Out-of-range rows, including -1, are ignored; a disk without a BSD name is presented under an
// empty name.
void QWViewController::selectRow(int row) {
  const auto disks = visibleDisks();
  if (row < 0 || row >= static_cast<int>(disks.size())) return;
  presentedBsdName_ = disks[static_cast<std::size_t>(row)]->bsdName().value_or("");
  awaitedBsdName_.clear();  // the user chose
  // The list's current row is changed only when it differs, with reloading_ set so the resulting
  // signal does not call selectRow again.
  if (ui_->diskTableView->currentRow() != row) {
    reloading_ = true;
    ui_->diskTableView->setCurrentRow(row);
    reloading_ = false;
  }
  // The selected background follows the new current row before the pane is redrawn.
  ui_->diskTableView->syncRowSelection();
  updateDetailView(disks[static_cast<std::size_t>(row)]);
}

// Rows are matched to disks by index: row i shows the i-th visible disk, and the presented disk is
// found again by BSD name.
void QWViewController::reloadDiskList() {
  const auto disks = visibleDisks();
  reloading_ = true;
  auto* table = ui_->diskTableView;
  // The scroll position is saved because resizing the list and setting its current row may scroll
  // it; it is restored once the row is chosen.
  const int scroll = table->verticalScrollBar() ? table->verticalScrollBar()->value() : 0;
  // Existing rows and cells are reused; new cells are created only when the list grows.
  table->setRowCount(static_cast<int>(disks.size()),
                     [this] { return new QWDiskCellView(controller_); });
  for (std::size_t i = 0; i < disks.size(); ++i) {
    const auto& disk = disks[i];
    const std::string name = disk->bsdName().value_or("");
    table->cellAt(static_cast<int>(i))->configure(disk, isBusy(name));
    // A mounted disk is remembered so that a later unmount is reported even after its row has
    // gone.
    if (disk->isOpen() && !name.empty()) shownMounted_.insert(name);
  }
  // Pruning runs before the presented row is chosen, so a vanished disk can no longer count as
  // busy.
  forgetDisksThatWentAway();
  // An empty name never matches, so "no awaited disk" and "no presented disk" both give nullopt.
  auto rowOf = [&disks](const std::string& bsd) -> std::optional<int> {
    for (std::size_t i = 0; i < disks.size() && !bsd.empty(); ++i)
      if (disks[i]->bsdName() == bsd) return static_cast<int>(i);
    return std::nullopt;
  };
  // A disk that our own repair or erase unmounted leaves the list for a
  // while (a loop volume is listed only while mounted); the pane shows
  // another disk meanwhile and comes back to it when it returns, so that
  // the operation's result stands beside its own disk.
  if (rowOf(awaitedBsdName_)) presentedBsdName_ = std::exchange(awaitedBsdName_, {});
  // The presented disk stays presented wherever its row is now; when it has
  // gone, the first disk is presented.
  std::optional<int> row = rowOf(presentedBsdName_);
  // Example: a repair unmounts loop volume "loop0p1", which leaves the list. Its name is kept as
  // awaited, row 0 is presented meanwhile, and when "loop0p1" is listed again the awaited check
  // makes it presented once more.
  if (!row && isBusy(presentedBsdName_)) awaitedBsdName_ = presentedBsdName_;
  // A presented disk that is gone falls back to the first row; an empty list leaves no row.
  if (!row && !disks.empty()) row = 0;
  if (row) {
    presentedBsdName_ = disks[static_cast<std::size_t>(*row)]->bsdName().value_or("");
    // Runs while reloading_ is still set, so it does not trigger selectRow.
    table->setCurrentRow(*row);
    if (table->verticalScrollBar()) table->verticalScrollBar()->setValue(scroll);
  } else {
    presentedBsdName_.clear();
  }
  table->syncRowSelection();
  reloading_ = false;
  // Without a disk to present the pane has nothing to say: the list alone
  // shows, with its count.
  ui_->detailGradientView->setVisible(row.has_value());
  // The pane is filled only for a disk that is listed; with no rows it is hidden and keeps its old
  // contents.
  if (row) updateDetailView(disks[static_cast<std::size_t>(*row)]);
  updateTotalDisksLabel(disks.size());
}

// The present set holds the identity keys of all known disks, not only visible ones, so a known
// disk that is hidden from the list keeps its busy state.
void QWViewController::forgetDisksThatWentAway() {
  // A disk that has gone may never answer: it is busy no longer.
  std::set<std::string> present;
  for (const auto& disk : controller_->knownDisks()) present.insert(disk->identityKey());
  for (const auto& name : busy_) {
    // The gate is told first, while busy_ still holds the names that are about to be dropped.
    if (!present.count(name)) DiskRequestGate::shared().forget(name);
  }
  for (auto* set : {&busy_, &fixing_, &erasing_, &shownMounted_}) {
    for (auto it = set->begin(); it != set->end();) {
      // erase returns the next iterator, so the loop stays valid while it removes elements.
      it = present.count(*it) ? std::next(it) : set->erase(it);
    }
  }
}

// One disk takes the singular text; every other count, zero included, is formatted into the plural
// text.
void QWViewController::updateTotalDisksLabel(std::size_t count) {
  // An empty list says why it is empty instead of showing a blank area.
  ui_->emptyListLabel->setVisible(count == 0);
  ui_->diskTableView->setVisible(count != 0);
  if (count == 1) {
    ui_->totalDisksLabel->setText(loc("QWViewController.totalDisksLabel.disk.text"));
  } else {
    ui_->totalDisksLabel->setText(QString::fromStdString(
        fd::formatLocalized(loc("QWViewController.totalDisksLabel.disks.text").toStdString(),
                            {static_cast<std::uint64_t>(count)})));
  }
}

// ---- pane ----

void QWViewController::updateDetailView(const DiskPtr& disk) {
  // A null disk leaves the pane unchanged.
  if (!disk) return;
  const bool open = disk->isOpen();
  const bool busy = isBusy(disk->bsdName().value_or(""));
  const bool system = disk->isSystem();
  const bool ntfs = disk->isNTFS();
  const std::string type = app::disks::typeText(*disk);

  // The icon falls back from the disk's theme icon to the theme's generic drive, and then to the
  // style's drive icon.
  QIcon icon = QIcon::fromTheme(QString::fromStdString(disk->icon().value_or("drive-harddisk")),
                                QIcon::fromTheme(QStringLiteral("drive-harddisk")));
  if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
  // The picture fills its 48-point place: an icon that has no size as large
  // (a theme with small sizes only, the style's own 16-pixel drive) is
  // scaled up rather than left as a speck in it.
  const qreal ratio = devicePixelRatioF();
  QPixmap preview = icon.pixmap(QSize(48, 48), ratio);
  if (!preview.isNull() && preview.deviceIndependentSize() != QSizeF(48, 48)) {
    // Example: the style's 16-point drive at ratio 2 yields 32 pixels, a 16-point size; it is
    // scaled to 96 pixels and tagged with ratio 2, which fills 48 points.
    preview = preview.scaled(QSize(48, 48) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    preview.setDevicePixelRatio(ratio);
  }
  ui_->diskPreview->setPixmap(preview);
  ui_->volumeName->setText(QString::fromStdString(disk->displayName()));
  ui_->volumeName->setToolTip(ui_->volumeName->text());
  ui_->fileSystemName->setText(QString::fromStdString(type));
  ui_->deviceIdentifier->setText(disk->bsdName() ? QString::fromStdString(*disk->bsdName())
                                                 : loc("NTFS.Label.NA"));

  // An unknown media size counts as 0 bytes.
  const std::uint64_t total = disk->mediaSize().value_or(0);
  ui_->totalSpaceLabel->setText(QString::fromStdString(bytes(static_cast<std::int64_t>(total))));
  // A negative free space means it is unknown: the free and used labels are hidden and the bar
  // shows nothing used.
  const std::int64_t free = QWUtils::freeSpace(*disk);
  auto* gradient = ui_->detailGradientView;
  if (free >= 0) {
    ui_->freeSpaceLabel->setVisible(true);
    ui_->usedSpaceLabel->setVisible(true);
    ui_->freeSpaceLabel->setText(format("QWDiskViewController.freeSpaceLabel", bytes(free)));
    // Used space is clamped at 0: with an unknown total of 0 and 5 GB free, the label shows 0
    // bytes used, not a negative value.
    const std::int64_t used = std::max<std::int64_t>(0, static_cast<std::int64_t>(total) - free);
    ui_->usedSpaceLabel->setText(format("QWDiskViewController.usedSpaceLabel", bytes(used)));
    gradient->fractionUsed = ui::usedFraction(free, total);
  } else {
    gradient->fractionUsed = 0;
    ui_->freeSpaceLabel->setVisible(false);
    ui_->usedSpaceLabel->setVisible(false);
  }
  gradient->update();

  ui_->mountedDescLabel->setText(loc(open ? "QWDiskViewController.mountedDescLabel.mounted"
                                          : "QWDiskViewController.mountedDescLabel.unmounted"));
  // When the named image is not found, the LED keeps its previous picture.
  if (auto led = appkit::namedImage(open ? "dotGreen" : "dotGrey")) {
    ui_->mountLedImageView->setPixmap(led->pixmap(10, 10));
  }
  // The label reads the localized "not available" text unless the disk reports a volume path that
  // has a path part.
  std::string mountPoint = loc("NTFS.Label.NA").toStdString();
  if (auto url = disk->volumePath()) {
    if (auto path = url->path()) mountPoint = withoutTrailingSlash(*path);
  }
  // A long mount point ends in "…" where the pane is too narrow; the whole
  // line is its tooltip.
  ui_->mountPointLabel->setText(format("QWDiskViewController.mountPointLabel", mountPoint));
  ui_->mountPointLabel->setToolTip(ui_->mountPointLabel->text());
  // A disk without a BSD name shows a bare "/dev/".
  ui_->deviceNodeLabel->setText(
      format("QWDiskViewController.deviceNodeLabel", "/dev/" + disk->bsdName().value_or("")));
  ui_->deviceFileSystemLabel->setText(format("QWDiskViewController.deviceFileSystemLabel", type));

  // A busy disk shows both spinners; the one of the running action spins.
  ui_->eraseProgressIndicator->setVisible(busy);
  // Both spinners show for any busy disk; which one animates is up to the running action.
  ui_->repairProgressIndicator->setVisible(busy);

  // Opening needs a mounted disk with a volume path and no running operation.
  ui_->actionOpen->setEnabled(open && disk->volumePath() && !busy);
  // Unmountable disks show a disabled Mount button and system disks a disabled Unmount button; for
  // all other disks the label follows the mount state and the button is enabled only while the
  // disk is idle.
  if (!disk->isMountable()) {
    ui_->actionUnmount->setLocKey(QStringLiteral("Disk.Action.Mount"));
    ui_->actionUnmount->setEnabled(false);
  } else if (system) {
    ui_->actionUnmount->setLocKey(QStringLiteral("Disk.Action.Unmount"));
    ui_->actionUnmount->setEnabled(false);
  } else {
    ui_->actionUnmount->setLocKey(open ? QStringLiteral("Disk.Action.Unmount")
                                       : QStringLiteral("Disk.Action.Mount"));
    ui_->actionUnmount->setEnabled(!busy);
  }
  ui_->mountStackView->setVisible(!system);
  ui_->repairStackView->setVisible(!system && ntfs);
  // The erase section is hidden when the disk's type text is exactly "APFS".
  ui_->eraseStackView->setVisible(!system && type != "APFS");
  ui_->actionRepair->setEnabled(!system && !busy && ntfs);
  ui_->actionErase->setEnabled(!system && disk->isWritable() && !busy);
  // Fix-gray needs a mounted NTFS disk, yet its section is hidden on every refresh by the next
  // line.
  ui_->actionFixGray->setEnabled(!system && !busy && ntfs && open);
  ui_->fixGrayStackView->setVisible(false);
}

// All three sections are shown, and the reload then hides them again per the presented disk
// whenever a row is presented.
void QWViewController::updateHelperRelatedFeaturesUI() {
  ui_->mountStackView->setVisible(true);
  ui_->repairStackView->setVisible(true);
  ui_->eraseStackView->setVisible(true);
  reloadDiskList();
}

// ---- notifications ----

void QWViewController::handleWorkspaceNotification(const appkit::WorkspaceNotification& n) {
  // A missing key yields nullopt, which the handlers treat as "no URL".
  auto value = [&](const char* key) -> std::optional<std::string> {
    auto it = n.userInfo.find(key);
    if (it == n.userInfo.end()) return std::nullopt;
    return it->second;
  };
  // Only the three named notifications are handled; a rename without an old URL is dropped.
  if (n.name == appkit::kDidMountNotification) {
    handleDidMountNotification(std::nullopt, value(appkit::kVolumeURLKey));
  } else if (n.name == appkit::kDidUnmountNotification) {
    handleDidUnmountNotification(std::nullopt, value(appkit::kVolumeURLKey));
  } else if (n.name == appkit::kDidRenameVolumeNotification) {
    if (auto old = value(appkit::kVolumeOldURLKey)) handleDidRenameNotification(*old);
  }
}

// Trailing slashes are trimmed on both sides, so "/media/x/" from the URL matches a mount point
// stored as "/media/x". The mount map is tried first; only when `scanKnown` is set is each known
// disk's fresh description searched as well.
std::optional<std::string> QWViewController::bsdNameForVolumeURL(const std::string& volumeURL,
                                                                 bool scanKnown) const {
  auto path = pathOfURL(volumeURL);
  if (!path) return std::nullopt;
  for (const auto& [mounted, bsd] : controller_->mountedVolumePathBsdNameDict()) {
    if (withoutTrailingSlash(mounted) == *path && !bsd.empty()) return bsd;
  }
  if (!scanKnown) return std::nullopt;
  // A volume mounted just now may not be in the map yet: ask each known
  // disk's current description.
  for (const auto& known : controller_->knownDisks()) {
    auto fresh = known->copyDiskDescription();
    if (!fresh) continue;
    auto it = fresh->find(platform::diskarb::kDADiskDescriptionVolumePathKey);
    if (it == fresh->end()) continue;
    if (auto* url = it->second.url();
        url && url->path() && withoutTrailingSlash(*url->path()) == *path) {
      return known->identityKey();
    }
  }
  return std::nullopt;
}

// When several known disks share the identity key, the last one wins. The fresh Disk is built from
// the same disk reference and handed to the controller to replace the old entry.
DiskPtr QWViewController::refreshDisk(const std::string& bsdName) {
  DiskPtr known;
  for (const auto& disk : controller_->knownDisks()) {
    if (disk->identityKey() == bsdName) known = disk;
  }
  if (!known) return nullptr;
  auto fresh = Disk::create(known->diskRef());
  controller_->reloadDisk(known->diskRef(), fresh);
  return fresh;
}

// All of the work runs on the main queue; a name found from the volume URL overrides the given
// one.
void QWViewController::handleDidMountNotification(std::optional<std::string> bsdName,
                                                  std::optional<std::string> volumeURL) {
  platform::dispatch::mainQueue()->async([weak = QPointer(this), bsdName, volumeURL] {
    QWViewController* const self = weak;  // read once: no event loop runs below
    if (!self) return;
    // The mount spinner stops for any mount notice, even one for a disk that is not listed.
    self->ui_->mountProgressIndicator->stopAnimation();
    self->ui_->mountProgressIndicator->setVisible(false);
    std::optional<std::string> bsd = bsdName;
    if (volumeURL) {
      if (auto fromURL = self->bsdNameForVolumeURL(*volumeURL, true)) bsd = fromURL;
    }
    if (!bsd) return;
    auto fresh = self->refreshDisk(*bsd);
    // Only a disk that can be refreshed and is listed is tracked and triggers a reload.
    if (!fresh || !self->rowIndexForBSDName(*bsd)) return;
    events::trackEvent("Disk_Mounted", {{"type", app::disks::typeText(*fresh)}});
    self->reloadDiskList();
  });
}

// The name lookup and the repair or erase check run on the calling thread, before the hop to the
// main queue; the known-disk scan is not used here.
void QWViewController::handleDidUnmountNotification(std::optional<std::string> bsdName,
                                                    std::optional<std::string> volumeURL) {
  std::optional<std::string> bsd = bsdName;
  if (volumeURL) {
    if (auto fromURL = bsdNameForVolumeURL(*volumeURL, false)) bsd = fromURL;
  }
  if (!bsd) return;
  // The unmount that a repair or an erase makes first leaves that disk's row
  // alone; every other disk's unmount is shown.
  if (fixing_.count(*bsd) || erasing_.count(*bsd)) return;
  const std::string name = *bsd;
  platform::dispatch::mainQueue()->async([weak = QPointer(this), name] {
    QWViewController* const self = weak;  // read once: no event loop runs below
    if (!self) return;
    self->ui_->mountProgressIndicator->stopAnimation();
    self->ui_->mountProgressIndicator->setVisible(false);
    // Shown mounted before the unmount: a volume that is no longer listed
    // once unmounted (a loop device's) may have lost its row already.
    const bool listed = self->shownMounted_.erase(name) > 0;
    // The disk is refreshed and the list reloaded even when the unmount is not reported as an
    // event.
    auto fresh = self->refreshDisk(name);
    if (fresh && listed) {
      events::trackEvent("Disk_Unmounted", {{"type", app::disks::typeText(*fresh)}});
    }
    self->reloadDiskList();
  });
}

// Only the mount map is searched for the old URL.
void QWViewController::handleDidRenameNotification(const std::string& oldVolumeURL) {
  platform::dispatch::mainQueue()->async([weak = QPointer(this), oldVolumeURL] {
    QWViewController* const self = weak;  // read once: no event loop runs below
    if (!self) return;
    auto bsd = self->bsdNameForVolumeURL(oldVolumeURL, false);
    if (!bsd) return;
    auto fresh = self->refreshDisk(*bsd);
    auto row = self->rowIndexForBSDName(*bsd);
    if (!fresh || !row) return;
    // The row's cell, when the table still shows this disk there.
    auto* cell = self->ui_->diskTableView->cellAt(*row);
    // The cell is reconfigured only if it still holds this disk, since rows are matched to disks
    // by index.
    if (cell && cell->disk() && cell->disk()->identityKey() == *bsd)
      cell->configure(fresh, self->isBusy(*bsd));
    // The pane is redrawn only when the renamed disk is the one it presents.
    if (self->presentedBsdName_ == *bsd) self->updateDetailView(fresh);
  });
}

// The repair acts on the presented disk, so selectRow must present this one first; a disk that is
// not listed is left alone.
void QWViewController::fixDiskWhenMountFailed(const std::string& bsdName) {
  auto row = rowIndexForBSDName(bsdName);
  if (!row) return;
  selectRow(*row);
  repairSelectedDisk();
}
