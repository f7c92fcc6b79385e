#include "app/ui/main/QWDiskCellView.hpp"

#include <QKeyEvent>
#include <QPainter>
#include <set>

#include "app/console/Console.hpp"
#include "app/disks/DiskController.hpp"
#include "app/disks/DiskTypeText.hpp"
#include "app/helperclient/DiskOperationEvents.hpp"
#include "app/ui/controls/Localizable.hpp"
#include "app/ui/drawing/DesignPointsPainter.hpp"
#include "app/ui/drawing/QWDrawables.hpp"
#include "app/ui/main/DiskFailureText.hpp"
#include "app/ui/main/DiskRequestGate.hpp"
#include "app/ui/main/UsedFraction.hpp"
#include "app/ui/shell/ApplicationShell.hpp"
#include "app/ui/utils/QWUtils.hpp"
#include "platform/appkit/Alert.hpp"
#include "platform/core/VolumeLabel.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/ByteCountFormatter.hpp"
#include "platform/foundation/LocalizedFormat.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "shared/NotificationNames.hpp"
#include "ui_QWDiskCellView.h"

namespace {

namespace events = app::helperclient::disk_events;
using app::disks::DiskPtr;
using app::disks::DiskResult;

std::string loc(std::string_view key) { return ui::localized(key).toStdString(); }

using ui::closePopover;

// The disks whose eject has not answered yet, by identity (main thread): the
// spinner belongs to the disk, whichever cell shows it now.
std::set<std::string>& ejectingDisks() {
  static std::set<std::string> disks;
  return disks;
}

// The disks whose eject was refused (main thread): their eject button stays
// for another try, also when the eject's unmount left the volume unmounted,
// whatever reload comes meanwhile, until they are mounted again.
std::set<std::string>& refusedEjects() {
  static std::set<std::string> disks;
  return disks;
}

}  // namespace

QWDiskCellView::QWDiskCellView(std::shared_ptr<app::disks::DiskController> controller,
                               QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::QWDiskCellView>()),
      controller_(std::move(controller)) {
  ui_->setupUi(this);
  ui_->unmounedLabel->setText(ui::localized("QWDiskCellView.notMounted"));
  ui_->ejectionProgressIndicator->setColor(QColor(90, 90, 90));
  ui_->ejectionProgressIndicator->setNumberOfFins(12);
  ui_->ejectionProgressIndicator->setVisible(false);
  ui_->ejectActionButton->setToolTip(ui::localized("QWDiskCellView.ejectActionButton.toolTip"));
  ui_->volumeNameField->installEventFilter(this);
  connect(ui_->ejectActionButton, &QToolButton::clicked, this, [this] { actionEject(); });
  connect(ui_->renameActionButton, &QToolButton::clicked, this, [this] { actionRenameVolume(); });
  connect(ui_->volumeNameField, &QLineEdit::editingFinished, this, [this] {
    if (editing_) controlTextDidEndEditing();
  });
  setAttribute(Qt::WA_TranslucentBackground);
}

QWDiskCellView::~QWDiskCellView() = default;

void QWDiskCellView::configure(const DiskPtr& disk, bool busy) {
  // The list reuses its cells: a cell given another disk drops the edit it
  // had for the one before; its own disk keeps it.
  const bool sameDisk = disk_ && disk && disk_->identityKey() == disk->identityKey();
  if (!sameDisk && editing_) {
    editing_ = false;
    ui_->volumeNameField->setReadOnly(true);
    ui_->volumeNameField->setFocusPolicy(Qt::NoFocus);
  }
  disk_ = disk;
  showEjecting(disk && ejectingDisks().count(disk->identityKey()) > 0);
  if (!disk || !disk->bsdName()) return;
  const bool open = disk->isOpen();
  if (!editing_) showName(QString::fromStdString(disk->displayName()));
  const std::uint64_t total = disk->mediaSize().value_or(0);
  ui_->totalSizeField->setText(QString::fromStdString(
      platform::foundation::fileByteCountString(static_cast<std::int64_t>(total))));
  const std::int64_t free = QWUtils::freeSpace(*disk);
  if (free >= 0 && open) {
    ui_->freeSizeField->setVisible(true);
    ui_->totalSizeField->setVisible(true);
    ui_->freeSizeField->setText(QString::fromStdString(platform::foundation::formatLocalized(
        loc("QWDiskCellView.freeSizeField"), {platform::foundation::fileByteCountString(free)})));
    fractionUsed_ = ui::usedFraction(free, total);
  } else {
    ui_->freeSizeField->setVisible(false);
    ui_->totalSizeField->setVisible(false);
    fractionUsed_ = 0;
  }
  update();
  ui_->renameActionButton->setVisible(open && !disk->isSystem() && !busy);
  ui_->typeField->setText(QString::fromStdString(app::disks::typeText(*disk)));
  if (open) refusedEjects().erase(disk->identityKey());
  const bool retry = refusedEjects().count(disk->identityKey()) > 0;
  ui_->ejectActionButton->setVisible(!disk->isSystem() && (open || retry) && !ejecting_);
  ui_->unmounedLabel->setVisible(!open);
  ui_->ejectActionButton->setEnabled(!busy);
}

void QWDiskCellView::showEjecting(bool ejecting) {
  ejecting_ = ejecting;
  if (ejecting) {
    ui_->ejectionProgressIndicator->setVisible(true);
    ui_->ejectionProgressIndicator->startAnimation();
    ui_->ejectActionButton->setVisible(false);
  } else {
    ui_->ejectionProgressIndicator->stopAnimation();
    ui_->ejectionProgressIndicator->setVisible(false);
  }
}

void QWDiskCellView::showName(const QString& name) {
  ui_->volumeNameField->setText(name);
  ui_->volumeNameField->setCursorPosition(0);
  ui_->volumeNameField->setToolTip(name);
}

void QWDiskCellView::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The picture's design points have y up, as in every drawn view: its bar
  // lies along the cell's bottom, under the name and sizes.
  drawing::flipToDesignPoints(painter, *this);
  const QRectF bounds = drawing::designBounds(*this);
  const auto stretch = static_cast<std::int64_t>(QWDrawables::ResizingBehavior::stretch);
  if (disk_ && disk_->isOpen()) {
    QWDrawables::drawDiskCellMountedWithFrame(&painter, bounds, stretch, fractionUsed_, true);
  } else {
    QWDrawables::drawDiskCellUnmountedWithFrame(&painter, bounds, stretch, fractionUsed_, false);
  }
}

// ---- eject ----

void QWDiskCellView::actionEject() {
  if (!disk_) return;
  refusedEjects().erase(disk_->identityKey());
  ejectingDisks().insert(disk_->identityKey());
  showEjecting(true);
  app::console::debugLine("Eject action");
  events::trackEvent("Disk_Action", {{"action", "Eject"}});
  QPointer<QWDiskCellView> self(this);
  auto controller = controller_;
  DiskPtr disk = disk_;
  platform::dispatch::globalQueue()->async([self, controller, disk] {
    controller->unmountAndEjectVolume(disk, [self, disk](const DiskResult& result) {
      platform::dispatch::mainQueue()->async(
          [self, disk, result] { showEjectResult(self, disk, result); });
    });
  });
}

void QWDiskCellView::showEjectResult(QPointer<QWDiskCellView> cell, const DiskPtr& disk,
                                     const DiskResult& result) {
  // The cell may show another disk by now: only its own disk's answer ends
  // its spinner.
  if (disk) ejectingDisks().erase(disk->identityKey());
  if (disk && !result.ok()) refusedEjects().insert(disk->identityKey());
  // Read the weak pointer once: nothing runs the event loop before the alert
  // below, so the cell cannot go away in between.
  if (QWDiskCellView* const shown = cell.data();
      shown && shown->disk_ && disk && shown->disk_->identityKey() == disk->identityKey()) {
    shown->showEjecting(false);
    // Refused: the button is back for another try, even on a volume the
    // eject's unmount left unmounted.
    shown->ui_->ejectActionButton->setVisible(!result.ok());
  }
  if (!result.ok()) {
    closePopover();
    appkit::Alert{appkit::AlertStyle::Informational,
                  loc("DiskOperation.Eject.Failed"),
                  "",
                  {loc("DiskOperation.Failed.OK")}}
        .runModal();
    events::trackFailure("Eject_Result", result.error()->localizedDescription());
    return;
  }
  events::trackSuccess("Eject_Result");
  std::optional<platform::plist::Value> object;
  if (auto bsd = disk->bsdName()) object = platform::plist::Value(*bsd);
  platform::foundation::NotificationCenter::defaultCenter().post(notification_names::kDiskEject,
                                                                 object);
}

// ---- rename ----

std::optional<QWDiskCellView::LabelLimit> QWDiskCellView::labelLimit(const app::disks::Disk& disk) {
  // As the disk layer counts them (platform/core/VolumeLabel.hpp).
  const auto fs = labelFileSystem(disk);
  const auto limit = fs ? platform::volumeLabelLimit(*fs) : std::nullopt;
  if (!limit) return std::nullopt;
  return LabelLimit{limit->maximum, limit->countsBytes};
}

std::optional<std::string> QWDiskCellView::labelFileSystem(const app::disks::Disk& disk) {
  const std::string type = app::disks::typeText(disk);
  if (type == "NTFS") return "ntfs";
  if (type == "EXFAT") return "exfat";
  if (type == "VFAT" || type == "FAT" || type == "FAT32" || type == "MSDOS") return "vfat";
  if (type == "BTRFS") return "btrfs";
  if (type == "EXT2" || type == "EXT3" || type == "EXT4") return "ext4";
  if (type == "XFS") return "xfs";
  return std::nullopt;
}

std::size_t QWDiskCellView::labelLength(const QString& name, const LabelLimit& limit) {
  return limit.countsBytes ? static_cast<std::size_t>(name.toUtf8().size())
                           : static_cast<std::size_t>(name.size());
}

bool QWDiskCellView::isEditing() const { return editing_; }

void QWDiskCellView::actionRenameVolume() {
  if (!disk_) return;
  editing_ = true;
  ui_->volumeNameField->setReadOnly(false);
  ui_->volumeNameField->setFocusPolicy(Qt::StrongFocus);
  ui_->volumeNameField->setFocus();
  ui_->volumeNameField->selectAll();
}

bool QWDiskCellView::eventFilter(QObject* watched, QEvent* event) {
  // The name is only text until a rename starts: the mouse goes through it
  // to the row beneath, which selects the row as a press anywhere else on
  // it does. Ignored and kept from the field, the event passes on to the
  // field's parents; the field keeps its tooltip.
  if (watched == ui_->volumeNameField && !editing_) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
        event->ignore();
        return true;
      default:
        break;
    }
  }
  if (watched == ui_->volumeNameField && editing_ && event->type() == QEvent::KeyPress) {
    if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      cancelEditing();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void QWDiskCellView::cancelEditing() {
  if (!editing_) return;
  editing_ = false;
  ui_->volumeNameField->setReadOnly(true);
  ui_->volumeNameField->setFocusPolicy(Qt::NoFocus);
  restoreName();
}

void QWDiskCellView::restoreName() {
  if (!disk_) return;
  auto name = disk_->volumeName();
  showName(name && !name->empty() ? QString::fromStdString(*name)
                                  : ui::localized("NTFS.Label.VolumeName.NA"));
}

void QWDiskCellView::controlTextDidEndEditing() {
  if (!editing_) return;
  editing_ = false;
  ui_->volumeNameField->setReadOnly(true);
  ui_->volumeNameField->setFocusPolicy(Qt::NoFocus);
  app::console::debugLine("End editing");
  if (!disk_) return;
  const QString name = ui_->volumeNameField->text().trimmed();
  const QString current = QString::fromStdString(disk_->volumeName().value_or(""));
  // An unchanged name sends nothing: a rename of a mounted volume remounts it.
  if (name.isEmpty() || name == current) {
    restoreName();
    return;
  }
  if (auto limit = labelLimit(*disk_); limit && labelLength(name, *limit) > limit->maximum) {
    restoreName();
    closePopover();
    appkit::Alert{
        appkit::AlertStyle::Informational,
        loc("DiskOperation.Rename.Failed"),
        platform::foundation::formatLocalized(loc("DiskOperation.Rename.TooLong"),
                                              {static_cast<std::uint64_t>(limit->maximum)}),
        {loc("DiskOperation.Failed.OK")}}
        .runModal();
    return;
  }
  if (auto fs = labelFileSystem(*disk_);
      fs && platform::labelToolReadsAsOption(*fs, name.toStdString())) {
    restoreName();
    closePopover();
    appkit::Alert{appkit::AlertStyle::Informational,
                  loc("DiskOperation.Rename.Failed"),
                  loc("DiskOperation.Rename.LeadingDash"),
                  {loc("DiskOperation.Failed.OK")}}
        .runModal();
    return;
  }
  showName(name);
  events::trackEvent("Disk_Action", {{"action", "Rename"}});
  QPointer<QWDiskCellView> self(this);
  auto controller = controller_;
  DiskPtr disk = disk_;
  const std::string newName = name.toStdString();
  ui::DiskRequestGate::shared().run(
      ui::DiskRequestGate::Kind::Rename, disk->identityKey(),
      [self, controller, disk, newName](ui::DiskRequestGate::Release release) {
        controller->renameDisk(disk, newName, [self, disk, release](const DiskResult& result) {
          release();
          if (result.ok()) {
            app::console::debugLine("rename success");
            events::trackSuccess("Rename_Result");
            return;
          }
          platform::dispatch::mainQueue()->async(
              [self, disk, result] { showRenameFailure(self, disk, result); });
        });
      });
}

void QWDiskCellView::showRenameFailure(QPointer<QWDiskCellView> cell, const DiskPtr& disk,
                                       const DiskResult& result) {
  const auto& error = result.error();
  if (!error || error->kind() != app::disks::DiskDisenterError::Kind::DADissenterError) return;
  const std::string reason = app::disks::daReturnDescription(error->status());
  events::trackFailure("Rename_Result", reason);
  // One sentence for the user; the service's own text (a label tool's
  // output) goes to the console and behind the details.
  appkit::Alert alert{appkit::AlertStyle::Informational,
                      loc("DiskOperation.Rename.Failed"),
                      ui::failureSentence(*error),
                      {loc("DiskOperation.Failed.OK")}};
  alert.detailedText = ui::failureDetails(*error);
  app::console::plainLine("Rename failed: " + alert.detailedText);
  alert.runModal();
  // The cell may have gone while the alert was open: read the weak pointer
  // after it, once.
  if (QWDiskCellView* const shown = cell.data();
      shown && shown->disk_ && disk && shown->disk_->identityKey() == disk->identityKey())
    shown->restoreName();
}
