/*
 * Builds step 1 of the driver guidance from the form. Its texts come from bundle lookups with
 * English defaults, and a second button shows only on arm64 machines. Actions swap the popover for
 * the restart or recovery-mode screen. openned_ links two presses of the main button: the first
 * opens the help URL, and only when that succeeds does the next press move on to the restart
 * screen. A failed open leaves openned_ false and shows a message instead.
 */
#include "app/ui/guidance/TApproveKextViewController.hpp"

#include <QPointer>

#include "app/ui/guidance/GuidanceStyle.hpp"
#include "app/ui/guidance/TRecoveryModeViewController.hpp"
#include "app/ui/guidance/TRestartViewController.hpp"
#include "app/ui/shell/ApplicationShell.hpp"
#include "app/ui/utils/QWUtils.hpp"
#include "app/ui/utils/ServiceSettings.hpp"
#include "platform/appkit/Workspace.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/LocalizedFormat.hpp"
#include "ui_TApproveKextViewController.h"

namespace {

// This is the default for the instructions label, used when no translation exists.
constexpr const char* kInstructions =
    "Allow the NTFS driver's kernel module to load: enrol its signing key or let your "
    "administrator permit it, then restart.";

}  // namespace

TApproveKextViewController::TApproveKextViewController(bool arm64, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TApproveKextViewController>()) {
  ui_->setupUi(this);
  // 1.
  guidance::styleButton(ui_->openSecurityPreferenceButton);
  // 2.
  if (arm64) {
    // On arm64 the recovery-mode button is shown and styled; elsewhere it is hidden.
    ui_->appleSiliconConfigBtn->setVisible(true);
    guidance::styleButton(ui_->appleSiliconConfigBtn);
  } else {
    ui_->appleSiliconConfigBtn->setVisible(false);
  }
  // 3. Linux has no system versions to tell apart: the base instructions.
  const auto title = guidance::text("TApproveKextViewController.titleLabel", "To Launch %@");
  // formatLocalized puts the application's name in place of the "%@" in the title.
  ui_->titleLabel->setText(QString::fromStdString(
      platform::foundation::formatLocalized(title.toStdString(), {QWUtils::appName()})));
  ui_->stepLabel->setText(guidance::text("TApproveKextViewController.stepLabel", "Step 1:"));
  ui_->instructionslabel->setText(
      guidance::text("TApproveKextViewController.instructionslabel", kInstructions));
  ui_->systemApproveHintLabel->setText(
      guidance::text("TApproveKextViewController.systemApproveHintLabel",
                     "At the next boot, the key-enrolment screen (MOK management) asks to "
                     "enrol the module's signing key"));
  ui_->systemAllowLabel->setText(
      guidance::text("TApproveKextViewController.systemAllowLabel", "Enroll MOK"));
  ui_->openSecurityPreferenceButton->setText(
      guidance::text("TApproveKextViewController.openSecurityPreferenceButton.default",
                     "Open Security Preference"));
  // No default is given, so without a translation the key itself is shown.
  ui_->appleSiliconConfigBtn->setText(guidance::text("TRecoveryModeViewController.Silicon.Config"));
  // The failure label stays empty until an open fails.
  ui_->openFailedLabel->clear();

  connect(ui_->openSecurityPreferenceButton, &QPushButton::clicked, this,
          [this] { openSecPrefAction(); });
  connect(ui_->appleSiliconConfigBtn, &QPushButton::clicked, this,
          [this] { openAppleSiliconConfigAction(); });
  connect(ui_->closeButton, &QPushButton::clicked, this, [this] { closeAction(); });
}

TApproveKextViewController::~TApproveKextViewController() = default;

std::unique_ptr<TApproveKextViewController> TApproveKextViewController::fromMainStoryboard() {
  auto* shell = ui::ApplicationShell::current();
  // Without a shell, arm64 is taken as false and the recovery-mode button is hidden.
  return std::make_unique<TApproveKextViewController>(shell && shell->machineIsArm64());
}

void TApproveKextViewController::openSecPrefAction() {
  if (openned_) {
    // This second press follows a successful open. A fresh restart screen replaces this popover,
    // and this screen's openned_ state goes with it.
    guidance::switchPopoverTo([] { return TRestartViewController::fromMainStoryboard(); });
    return;
  }
  // The help page takes the place of the platform's security settings. Not
  // opened (none configured, or the desktop refused it): say so and stay.
  const auto url = service_settings::securityHelpUrl();
  // A missing URL and a refused open are handled alike. openned_ stays false, so the next press
  // tries to open the page again.
  if (!url || !appkit::openURL(*url)) {
    ui_->openFailedLabel->setText(
        guidance::text("TApproveKextViewController.openSecurityPreference.Failed",
                       "The help page could not be opened."));
    return;
  }
  ui_->openFailedLabel->clear();
  // The QPointer lets the delayed block notice when the screen was destroyed in the meantime, for
  // example by a popover switch within 0.5 s, and do nothing.
  QPointer<TApproveKextViewController> self(this);
  platform::dispatch::after(
      platform::dispatch::Duration(0.5), platform::dispatch::mainQueue(), [self] {
        if (!self) return;
        // This label has no default, so without a translation the key shows.
        self->ui_->openSecurityPreferenceButton->setText(
            guidance::text("TApproveKextViewController.openSecurityPreferenceButton.next"));
      });
  // openned_ is set at once while the label changes 0.5 s later, so a press in between already
  // moves on to the restart step.
  openned_ = true;
}

void TApproveKextViewController::openAppleSiliconConfigAction() {
  // A new recovery-mode screen replaces this one in a fresh popover.
  guidance::switchPopoverTo([] { return TRecoveryModeViewController::fromMainStoryboard(); });
}

void TApproveKextViewController::closeAction() { guidance::closePopover(); }

QPushButton* TApproveKextViewController::openSecurityPreferenceButton() const {
  return ui_->openSecurityPreferenceButton;
}
QPushButton* TApproveKextViewController::appleSiliconConfigBtn() const {
  return ui_->appleSiliconConfigBtn;
}
QLabel* TApproveKextViewController::instructionsLabel() const { return ui_->instructionslabel; }
QLabel* TApproveKextViewController::openFailedLabel() const { return ui_->openFailedLabel; }
