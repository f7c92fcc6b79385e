// The main screen's actions on the presented disk and the presentation of
// their results.
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>

#include "app/console/Console.hpp"
#include "app/disks/Diagnostics.hpp"
#include "app/disks/DiskController.hpp"
#include "app/disks/DiskTypeText.hpp"
#include "app/helperclient/DiskOperationEvents.hpp"
#include "app/settings/Settings.hpp"
#include "app/settings/SettingsKeys.hpp"
#include "app/ui/controls/Localizable.hpp"
#include "app/ui/main/DiskFailureText.hpp"
#include "app/ui/main/DiskRequestGate.hpp"
#include "app/ui/main/QWDiskCellView.hpp"
#include "app/ui/main/QWViewController.hpp"
#include "app/ui/main/UsedFraction.hpp"
#include "app/ui/mountfailed/DiskFixInformationController.hpp"
#include "app/ui/shell/ApplicationShell.hpp"
#include "app/ui/utils/QWUtils.hpp"
#include "platform/appkit/Alert.hpp"
#include "platform/appkit/NamedImage.hpp"
#include "platform/appkit/Popover.hpp"
#include "platform/appkit/Workspace.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/ByteCountFormatter.hpp"
#include "platform/foundation/LocalizedFormat.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "ui_QWViewController.h"

namespace {

namespace events = app::helperclient::disk_events;
namespace fd = platform::foundation;
using app::disks::DiskPtr;
using app::disks::DiskResult;
using app::helperclient::PrivilegedDiskOperationError;
using Gate = ui::DiskRequestGate;
using ErrorKind = PrivilegedDiskOperationError::Kind;

// Gives the localized text for a key as a std::string, the type that the alert and formatLocalized
// calls here take.
std::string loc(std::string_view key) { return ui::localized(key).toStdString(); }

using ui::closePopover;
using ui::showPopover;

// Every alert runs a nested event loop, in which anything may happen: a
// second start may replace the popover and delete this screen with it. An
// action therefore holds its screen weakly across an alert and goes on only
// while the screen is still there.
long alert(std::string message, std::string informative, std::vector<std::string> buttons,
           appkit::AlertStyle style = appkit::AlertStyle::Informational, std::string details = {}) {
  appkit::Alert shown{style, std::move(message), std::move(informative), std::move(buttons)};
  shown.detailedText = std::move(details);
  // The result is the code of the pressed button. Callers compare it with kAlertFirstButtonReturn
  // and kAlertSecondButtonReturn; with okAndFeedbackButtons, the second code means "Send
  // Feedback".
  return shown.runModal();
}

// A failure alert's buttons: OK, and "Send Feedback" only where this
// installation can send feedback.
std::vector<std::string> okAndFeedbackButtons() {
  std::vector<std::string> buttons{loc("DiskOperation.Failed.OK")};
  // Feedback always comes second, so pressing it returns kAlertSecondButtonReturn, the value every
  // caller checks before calling showFeedbackAlert.
  if (QWUtils::feedbackConfigured()) buttons.push_back(loc("Settings.Feedback.Title"));
  return buttons;
}

// Repair and erase of a mounted volume: unmounted first (one unmount at a
// time, through the gate), then `operation`, then mounted again unless the
// disk has gone meanwhile (nothing would answer); `finish` gets the
// operation's result and the remount's answer. A failed unmount fails the
// whole with UnmountFailed and runs nothing.
using Finish = std::function<void(const app::helperclient::PrivilegedDiskOperationResult&,
                                  std::optional<DiskResult>)>;
using Operation = std::function<void(
    std::function<void(const app::helperclient::PrivilegedDiskOperationResult&)>)>;

void unmountOperateAndRemount(const std::shared_ptr<app::disks::DiskController>& controller,
                              const DiskPtr& disk, const std::string& bsdName, Operation operation,
                              Finish finish) {
  using Result = app::helperclient::PrivilegedDiskOperationResult;
  // The gate is keyed by kind and BSD name. It runs this block only when its turn comes, and the
  // unmount's turn lasts until release() is called.
  Gate::shared().run(Gate::Kind::Unmount, bsdName, [=](Gate::Release release) {
    controller->unmountDisk(disk, [=](const DiskResult& unmounted) {
      // Release comes first, before the result is looked at, so the gate is freed on both the
      // failure path and the success path. The operation itself then runs outside the unmount's
      // turn.
      release();
      if (!unmounted.ok()) {
        finish(Result::failure(PrivilegedDiskOperationError::of(ErrorKind::UnmountFailed)),
               std::nullopt);
        return;
      }
      // The operation gets a completion callback. The rest of the sequence runs on the main queue,
      // whatever thread that callback comes on.
      operation([=](const Result& done) {
        platform::dispatch::mainQueue()->async([=] {
          // The disk is checked again by its reference. A disk that is no longer known is not
          // remounted, and `finish` gets no remount answer, so callers report no remount failure.
          if (!controller->findKnownDisk(disk->diskRef())) {
            finish(done, std::nullopt);
            return;
          }
          // The remount takes its own turn at the gate under Mount, and gives it back before
          // `finish` runs.
          Gate::shared().run(Gate::Kind::Mount, bsdName, [=](Gate::Release mountRelease) {
            controller->mountDisk(disk, [=](const DiskResult& remounted) {
              mountRelease();
              finish(done, remounted);
            });
          });
        });
      });
    });
  });
}

void startSpinner(SpinningProgressIndicatorLayer* spinner) {
  spinner->setVisible(true);
  spinner->startAnimation();
}
void stopSpinner(SpinningProgressIndicatorLayer* spinner) {
  spinner->stopAnimation();
  spinner->setVisible(false);
}

void setMark(QLabel* mark, bool succeeded) {
  mark->setVisible(true);
  // Without a named image, a text check mark or cross stands in. The image is drawn at 18×18.
  if (auto image = appkit::namedImage(succeeded ? "succeed" : "failed")) {
    mark->setPixmap(image->pixmap(18, 18));
  } else {
    mark->setText(succeeded ? QStringLiteral("✓") : QStringLiteral("✗"));
  }
}

}  // namespace

void QWViewController::openInFinder() {
  app::console::plainLine("Open In finder action");
  auto disk = presentedDisk();
  // With no disk presented, nothing is logged beyond the action line, and nothing is tracked.
  if (!disk) return;
  auto url = disk->volumePath();
  if (!url) {
    app::console::plainLine("Finder Path not exist for disk:" + disk->mediaName().value_or("NA"));
    return;
  }
  events::trackEvent("Disk_Action", {{"action", "Open"}});
  // On failure, the popover is closed first so the modal alert is not left under it.
  if (!appkit::openURL(url->text)) {
    // No file manager took the folder (xdg-open found no handler, say):
    // the user is told where the files are.
    closePopover();
    // The alert shows the URL's file path, or the URL text itself when it has no path.
    const auto path = url->path().value_or(url->text);
    alert(loc("Disk.Action.Open.Failed"),
          fd::formatLocalized(loc("Disk.Action.Open.Failed.Where"), {path}),
          {loc("DiskOperation.Failed.OK")});
    return;
  }
  // On success, the popover is closed on a later turn of the main queue, not inside this call.
  platform::dispatch::mainQueue()->async([] { closePopover(); });
}

// ---- mount and unmount ----

void QWViewController::mountOrUnmount() {
  auto disk = presentedDisk();
  if (!disk) return;
  // The disk and its name are fixed now. A later change of the presented disk does not redirect
  // the answer to another name.
  const Target target{disk, presentedBsdName_};
  startSpinner(ui_->mountProgressIndicator);
  // The answer comes back asynchronously. It is shown only if this screen still exists then.
  QPointer<QWViewController> self(this);
  auto controller = controller_;
  // An open disk gets the unmount path; anything else is treated as a mount request.
  if (disk->isOpen()) {
    app::console::plainLine("Unmount action");
    events::trackEvent("Disk_Action", {{"action", "Unmount"}});
    Gate::shared().run(
        Gate::Kind::Unmount, target.bsdName, [self, controller, target](Gate::Release release) {
          controller->unmountDisk(target.disk, [self, target, release](const DiskResult& result) {
            // Released as soon as the controller answers, so the next request for this name can
            // start while the result is shown.
            release();
            platform::dispatch::mainQueue()->async([self, target, result] {
              if (self) self->showUnmountResult(result, target.bsdName);
            });
          });
        });
    return;
  }
  app::console::plainLine("Mount action");
  // A disk that is not mountable never reaches the gate or the controller. The spinner is stopped
  // here, because no result callback will stop it.
  if (!disk->isMountable()) {
    stopSpinner(ui_->mountProgressIndicator);
    closePopover();
    alert(loc("DiskOperation.Unmountable"), "", {loc("DiskOperation.Failed.OK")});
    events::trackFailure("Mount_Result", "Volume id not mountable");
    return;
  }
  events::trackEvent("Disk_Action", {{"action", "Mount"}});
  Gate::shared().run(
      Gate::Kind::Mount, target.bsdName, [self, controller, target](Gate::Release release) {
        controller->mountDisk(target.disk, [self, target, release](const DiskResult& result) {
          release();
          platform::dispatch::mainQueue()->async([self, target, result] {
            if (self) self->showMountResult(result, target);
          });
        });
      });
}

void QWViewController::showUnmountResult(const DiskResult& result, const std::string& bsdName) {
  // The spinner stops on both outcomes. On failure, the alert's details come from failureDetails,
  // and only the localized description is tracked.
  stopSpinner(ui_->mountProgressIndicator);
  if (!result.ok()) {
    closePopover();
    const auto reason = result.error()->localizedDescription();
    alert(loc("DiskOperation.Unmount.Failed"), "", {loc("DiskOperation.Failed.OK")},
          appkit::AlertStyle::Informational, ui::failureDetails(*result.error()));
    events::trackFailure("Unmount_Result", reason);
    return;
  }
  events::trackSuccess("Unmount_Result");
  // The disk is read again by its name, then the list is reloaded so the row shows the new mount
  // state.
  refreshDisk(bsdName);
  reloadDiskList();
}

void QWViewController::showMountResult(const DiskResult& result, const Target& target) {
  stopSpinner(ui_->mountProgressIndicator);
  if (!result.ok()) {
    QPointer<QWViewController> self(this);
    // On failure, the helper is connected and the latest mount logs are fetched before anything is
    // shown. A failed fetch leaves the log text empty (nullopt), and the failure is still shown.
    controller_->connectToHelperTool();
    controller_->getLatestDiskMountLogs(
        [self, target, result](const app::helperclient::MountLogResult& log) {
          std::optional<std::string> text;
          if (log.ok()) text = log.value();
          platform::dispatch::mainQueue()->async([self, target, result, text] {
            if (self) self->showMountFailure(text, target, result);
          });
        });
    return;
  }
  events::trackSuccess("Mount_Result");
  refreshDisk(target.bsdName);
  reloadDiskList();
}

void QWViewController::showMountFailure(const std::optional<std::string>& log, const Target& target,
                                        const DiskResult& result) {
  // Held for the hibernation alert's answer, which may come after this
  // screen has gone.
  auto controller = controller_;
  closePopover();
  if (log) {
    // The kernel log text goes to both the diagnostic log and the console, and only when the fetch
    // succeeded.
    app::disks::diagnostics::appendToDiagnosticLog("\n\nKernel Message: \n" + *log + "\n");
    app::console::plainLine(*log);
  }
  const auto& disk = target.disk;
  const std::string title =
      fd::formatLocalized(loc("DiskOperation.Mount.Failed.Title"), {disk->displayName()});
  // Empty when the result carries no error object.
  const std::string reason = result.error() ? result.error()->localizedDescription() : "";
  if (disk->isNTFS()) {
    if (auto kind = disk->volumeKind()) {
      std::string lower = *kind;
      // The comparison ignores case, so "NTFS" and "Velto_NTFS" both count as this application's
      // own volume kind.
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower != "ntfs" && lower != "velto_ntfs") {
        // A volume of another NTFS kind gets only the other-driver alert and nothing more. A disk
        // with no volume kind goes on to the checks below.
        QWUtils::showOtherNTFSDriverAlert();
        return;
      }
    }
    if (app::settings::QWDefaults::boolean(app::settings::kIgnoreHibernateFile)) {
      // A registered mount-failed window is preferred to the alert. The alert offers feedback when
      // that is configured.
      if (hooks().showMountFailedWindow) {
        hooks().showMountFailedWindow(title, loc("DiskOperation.Mount.Failed"), "DAMount Error",
                                      target.bsdName);
      } else if (alert(title, loc("DiskOperation.Mount.Failed"), okAndFeedbackButtons(),
                       appkit::AlertStyle::Informational,
                       result.error() ? ui::failureDetails(*result.error()) : "") ==
                 appkit::kAlertSecondButtonReturn) {
        QWUtils::showFeedbackAlert();
      }
      events::trackFailure("Mount_Result", reason);
      return;
    }
    // The first button ("Settings.Hibernate.Title") turns on ignoring the hibernate file. OK
    // leaves everything as it is.
    if (alert(loc("DiskOperation.Mount.Failed.Hibernate"), "",
              {loc("Settings.Hibernate.Title"), loc("DiskOperation.Failed.OK")}) ==
        appkit::kAlertFirstButtonReturn) {
      // The setting is the application's, whatever became of this screen.
      if (auto defaults = fd::UserDefaults::standardUserDefaults()) {
        defaults->setBool(app::settings::kIgnoreHibernateFile.key, true);
        (void)defaults->synchronize();
      }
      // The setting is read back after it is stored, and the check is configured as its opposite.
      // For example, when ignore reads true, sysctlConfigureKextHibernateCheck gets false.
      const bool ignore = app::settings::QWDefaults::boolean(app::settings::kIgnoreHibernateFile);
      controller->connectToHelperTool();
      controller->sysctlConfigureKextHibernateCheck(
          !ignore, [](const app::helperclient::KextConfigurationResult& r) {
            // The helper's answer is only logged; the user sees no alert for it.
            app::console::plainLine(r.ok() ? std::string("Success")
                                           : "failed to set: " + r.error().localizedDescription());
          });
    }
    return;
  }
  // A disk that is not NTFS gets a single alert built from the error's sentence and details, with
  // feedback offered as the second button.
  if (alert(title, result.error() ? ui::failureSentence(*result.error()) : "",
            okAndFeedbackButtons(), appkit::AlertStyle::Informational,
            result.error() ? ui::failureDetails(*result.error()) : "") ==
      appkit::kAlertSecondButtonReturn) {
    QWUtils::showFeedbackAlert();
  }
}

// ---- repair ----

void QWViewController::repairSelectedDisk() {
  auto disk = presentedDisk();
  // A disk already in busy_ gets no second action until its current one finishes.
  if (!disk || isBusy(presentedBsdName_)) return;
  const Target target{disk, presentedBsdName_};
  events::trackEvent("Disk_Action", {{"action", "Repair"}});
  startSpinner(ui_->repairProgressIndicator);
  // Both sets are cleared by showRepairResult. While the name is in busy_, a second repair or
  // erase is refused.
  busy_.insert(target.bsdName);
  fixing_.insert(target.bsdName);
  updateDetailView(disk);
  reloadDiskList();  // the row shows the disk as busy

  QPointer<QWViewController> self(this);
  auto controller = controller_;
  // Each completion is moved to the main queue and dropped if the screen has gone meanwhile.
  auto finish = [self, target](const PrivilegedResult& result, std::optional<DiskResult> remount) {
    platform::dispatch::mainQueue()->async([self, target, result, remount] {
      if (self) self->showRepairResult(result, target.bsdName, remount);
    });
  };
  // A disk that is not open is repaired as it is, with no unmount and no remount answer.
  if (!disk->isOpen()) {
    controller->repairDisk(disk, false,
                           [finish](const PrivilegedResult& r) { finish(r, std::nullopt); });
    return;
  }
  // Unmounted first, repaired, then mounted again; the remount's own answer
  // is reported with the repair's.
  unmountOperateAndRemount(
      controller, target.disk, target.bsdName,
      [controller, disk = target.disk](auto done) { controller->repairDisk(disk, false, done); },
      finish);
}

void QWViewController::showRepairResult(const PrivilegedResult& result, const std::string& bsdName,
                                        const std::optional<DiskResult>& remount) {
  // Alerts below run a nested event loop. This guard tells whether the screen survived each of
  // them before more of its state is touched.
  QPointer<QWViewController> self(this);
  // The busy state is cleared before any alert, so the disk is free again even if the screen goes
  // during one.
  fixing_.erase(bsdName);
  busy_.erase(bsdName);
  ui_->repairProgressIndicator->stopAnimation();
  ui_->repairProgressIndicator->setVisible(false);
  setMark(ui_->repairResultImageView, result.ok());
  if (result.ok()) {
    // The information text is the finished line, the Windows line, and then the repair's own
    // output.
    const std::string text = loc("Disk.Action.Repair.Finished") + "\n" +
                             loc("Disk.Action.Repair.Windows") + "\n" + result.value();
    app::disks::diagnostics::appendToDiagnosticLog("\n\nRepair Message: \n" + result.value());
    showRepairInformation(text);
  } else {
    const auto& error = result.error();
    // A command that failed with output shows that output in the information popover. When the
    // output is empty, the error's description is shown instead.
    if (error.kind() == ErrorKind::CommandFaileWithError) {
      const std::string output = error.output().value_or("");
      app::disks::diagnostics::appendToDiagnosticLog("\n\nRepair Message: \n" + output);
      showRepairInformation(loc("Disk.Action.Repair.Failed") + "\n" +
                            (output.empty() ? error.errorDescription() : output));
    } else if (error.kind() == ErrorKind::NOFullDiskAccess) {
      closePopover();
      showFullDiskAccessPrompt();
    } else {
      closePopover();
      alert(loc("Disk.Action.Repair.Error.Failed"), error.errorDescription(),
            {loc("DiskOperation.Failed.OK")});
    }
    // The screen may have been deleted during the alert or prompt. In that case nothing of it is
    // touched again.
    if (!self) return;
  }
  // A remount that fails is reported after the repair's own outcome, in a separate alert.
  if (remount && !remount->ok()) {
    reportRemountFailure(bsdName, *remount);
    if (!self) return;
  }
  refreshDisk(bsdName);
  reloadDiskList();
  // The success or failure mark is hidden one second later.
  hideResultMarkLater(ui_->repairResultImageView);
}

// ---- erase ----

void QWViewController::showEraseMenu() {
  // The menu opens at the Erase button's lower left corner: global x of the button, y at its
  // height.
  eraseMenu_->popup(ui_->actionErase->mapToGlobal(QPoint(0, ui_->actionErase->height())));
}

void QWViewController::handleEraseMenuItemAction(int tag) {
  // Tags matching neither erase type are ignored.
  if (tag == static_cast<int>(EraseType::ExFAT)) confirmErase(EraseType::ExFAT);
  if (tag == static_cast<int>(EraseType::NTFS)) confirmErase(EraseType::NTFS);
}

void QWViewController::confirmErase(EraseType type) {
  // The target is fixed here, before the confirmation: whatever happens to
  // the list while it is open, only this disk is erased.
  auto disk = presentedDisk();
  // The popover closes before the confirmation, whether or not an erase follows.
  closePopover();
  if (!disk || isBusy(presentedBsdName_)) return;
  const Target target{disk, presentedBsdName_};
  events::trackEvent("Disk_Action", {{"action", "Erase"}});
  // The description is the volume name, its /dev path, and its size. An unknown name reads as
  // empty, and an unknown size is formatted as 0 bytes.
  const std::string described = fd::formatLocalized(
      loc("Disk.Action.Erase.Target"),
      {disk->volumeName().value_or(""), "/dev/" + target.bsdName,
       fd::fileByteCountString(static_cast<std::int64_t>(disk->mediaSize().value_or(0)))});
  // Return and Escape both cancel: only a deliberate choice of "Confirm"
  // erases.
  appkit::Alert confirmation{
      appkit::AlertStyle::Warning,
      fd::formatLocalized(loc("Disk.Action.Erase.ComfirmAlert.Title"), {described}),
      loc("Disk.Action.Erase.ComfirmAlert.Msg"),
      {loc("Disk.Action.Erase.ComfirmAlert.Confirm"),
       loc("Disk.Action.Erase.ComfirmAlert.Cancel")}};
  confirmation.defaultButton = 1;
  QPointer<QWViewController> self(this);
  const long answer = confirmation.runModal();
  // A screen replaced while the confirmation was open erases nothing.
  if (!self || answer != appkit::kAlertFirstButtonReturn) return;
  // The confirmed disk, as it is now; it may have gone meanwhile.
  auto current = diskForBSDName(target.bsdName);
  // The name no longer resolves to a disk, so the user is told it has gone and nothing is erased.
  if (!current) {
    alert(loc("Disk.Action.Erase.Error.Failed"), loc("Disk.Action.Erase.Gone"),
          {loc("DiskOperation.Failed.OK")});
    return;
  }
  const Target confirmed{current, target.bsdName};
  // The popover comes back and is made to present the confirmed disk, so that its spinner and
  // result mark are the ones shown.
  showPopover();
  startSpinner(ui_->eraseProgressIndicator);
  busy_.insert(confirmed.bsdName);
  erasing_.insert(confirmed.bsdName);
  presentedBsdName_ = confirmed.bsdName;
  reloadDiskList();

  const bool asNTFS = type == EraseType::NTFS;
  auto controller = controller_;
  // The erase type travels with the result so that the NTFS check after the erase knows what was
  // asked for.
  auto finish = [self, confirmed, type](const PrivilegedResult& result,
                                        std::optional<DiskResult> remount) {
    platform::dispatch::mainQueue()->async([self, confirmed, type, result, remount] {
      if (self) self->showEraseResult(result, confirmed.bsdName, type, remount);
    });
  };
  // A disk that is not open is erased directly, with no remount answer.
  if (!current->isOpen()) {
    controller->eraseDisk(current, asNTFS, false,
                          [finish](const PrivilegedResult& r) { finish(r, std::nullopt); });
    return;
  }
  unmountOperateAndRemount(
      controller, confirmed.disk, confirmed.bsdName,
      [controller, disk = confirmed.disk, asNTFS](auto done) {
        controller->eraseDisk(disk, asNTFS, false, done);
      },
      finish);
}

void QWViewController::showEraseResult(const PrivilegedResult& result, const std::string& bsdName,
                                       EraseType type, const std::optional<DiskResult>& remount) {
  QPointer<QWViewController> self(this);
  erasing_.erase(bsdName);
  busy_.erase(bsdName);
  setMark(ui_->eraseResultImageView, result.ok());
  stopSpinner(ui_->eraseProgressIndicator);
  // The disk as it is after the erase, read again by its name.
  auto after = refreshDisk(bsdName);
  if (!result.ok()) {
    closePopover();
    // Failures close the popover. A missing full disk access gets its own prompt; every other
    // error gets a plain alert.
    if (result.error().kind() == ErrorKind::NOFullDiskAccess) {
      showFullDiskAccessPrompt();
    } else {
      alert(loc("Disk.Action.Erase.Error.Failed"), result.error().errorDescription(),
            {loc("DiskOperation.Failed.OK")});
    }
  } else {
    app::console::plainLine("success erase: " + result.value());
    if (remount && !remount->ok()) {
      reportRemountFailure(bsdName, *remount);
    } else if (type == EraseType::NTFS && (!after || app::disks::typeText(*after) != "NTFS")) {
      closePopover();
      alert(loc("Disk.Action.Erase.NFTSIssue.Title"), loc("Disk.Action.Erase.NFTSIssue.Message"),
            {loc("Disk.Action.Erase.NFTSIssue.OK")});
    }
  }
  // The screen may have gone during an alert, and then nothing of it is touched.
  if (!self) return;
  reloadDiskList();
  hideResultMarkLater(ui_->eraseResultImageView);
}

void QWViewController::reportRemountFailure(const std::string& bsdName, const DiskResult& remount) {
  closePopover();
  // The name is the disk's display name, or the BSD name itself once the disk is no longer known.
  auto disk = diskForBSDName(bsdName);
  const std::string name = disk ? disk->displayName() : bsdName;
  alert(fd::formatLocalized(loc("Disk.Action.Remount.Failed"), {name}),
        remount.error() ? ui::failureSentence(*remount.error()) : "",
        {loc("DiskOperation.Failed.OK")}, appkit::AlertStyle::Informational,
        remount.error() ? ui::failureDetails(*remount.error()) : "");
}

void QWViewController::hideResultMarkLater(QWidget* mark) {
  // The label is the timer's context object, so the callback is dropped if the label is deleted
  // within the second.
  QTimer::singleShot(1000, mark, [mark] { mark->setVisible(false); });
}

// ---- prompts and popovers of other screens ----

void QWViewController::showFullDiskAccessPrompt() {
  // A registered prompt takes over. Otherwise an alert shows the description of a NOFullDiskAccess
  // error, with feedback offered.
  if (hooks().showFullDiskAccessPrompt) {
    hooks().showFullDiskAccessPrompt();
    return;
  }
  PrivilegedDiskOperationError error =
      PrivilegedDiskOperationError::of(ErrorKind::NOFullDiskAccess);
  if (alert(error.errorDescription(), "", okAndFeedbackButtons()) ==
      appkit::kAlertSecondButtonReturn) {
    QWUtils::showFeedbackAlert();
  }
}

void QWViewController::showRepairInformation(const std::string& text) {
  // A registered handler takes over and is given the Repair button as its anchor.
  if (hooks().showRepairInformation) {
    hooks().showRepairInformation(text, ui_->actionRepair);
    return;
  }
  // The repair information's own controller, in a transient popover under
  // the Repair button; it closes with the application's popover.
  if (repairPopover_) repairPopover_->close();
  repairPopover_ = std::make_unique<appkit::Popover>();
  repairPopover_->setBehavior(appkit::PopoverBehavior::Transient);
  auto content = std::make_unique<DiskFixInformationController>();
  content->infoMsgTextField()->setPlainText(QString::fromStdString(text));
  repairPopover_->setContentWidget(std::move(content));
  // The anchor is the Repair button's rectangle in global coordinates, and the popover opens on
  // its MinY edge.
  const QRect anchor(ui_->actionRepair->mapToGlobal(QPoint(0, 0)), ui_->actionRepair->size());
  repairPopover_->showAt(anchor, std::nullopt, appkit::RectEdge::MinY);
  if (auto* window = repairPopover_->window()) window->setProperty("closesWithPopover", true);
}

void QWViewController::showDeviceDetail() {
  // Details are shown only while a named disk is presented, and only through a registered handler.
  if (presentedBsdName_.empty() || !presentedDisk()) return;
  if (hooks().showDeviceDetails) hooks().showDeviceDetails(presentedBsdName_, ui_->detailButton);
}
