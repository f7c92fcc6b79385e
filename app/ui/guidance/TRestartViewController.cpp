/*
 * Builds step 2 of the driver guidance from the form. It fills the texts of the step and of a
 * drawn restart confirmation, and its previous-step button swaps the popover back to a new step 1
 * screen.
 */
#include "app/ui/guidance/TRestartViewController.hpp"

#include "app/ui/guidance/GuidanceStyle.hpp"
#include "app/ui/guidance/TApproveKextViewController.hpp"
#include "app/ui/utils/QWUtils.hpp"
#include "platform/foundation/LocalizedFormat.hpp"
#include "ui_TRestartViewController.h"

TRestartViewController::TRestartViewController(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TRestartViewController>()) {
  ui_->setupUi(this);
  guidance::styleButton(ui_->previousStepButton);
  // The title uses the same "%@" pattern as step 1, filled with the application's name through
  // formatLocalized.
  const auto title = guidance::text("TRestartViewController.titleLabel", "To Launch %@");
  ui_->titleLabel->setText(QString::fromStdString(
      platform::foundation::formatLocalized(title.toStdString(), {QWUtils::appName()})));
  // The default step number continues from step 1's "Step 1:".
  ui_->stepLabel->setText(guidance::text("TRestartViewController.stepLabel", "Step 2:"));
  ui_->instructionsLabel->setText(
      guidance::text("TRestartViewController.instructionslabel",
                     "Restart your computer so that the FUSE module can load: after its "
                     "signing key was enrolled, or when a kernel update left the running "
                     "kernel without matching modules."));
  // The picture is the desktop's own restart confirmation; the drawing's
  // pointer rests on its left button, which therefore says Restart.
  ui_->systemRestartDiaglogTitleLabel->setText(
      guidance::text("TRestartViewController.systemRebootDialog.Title",
                     "Restart this computer now? (Your desktop asks this when you choose "
                     "Restart in its power or session menu.)"));
  // These two texts label the buttons inside the drawn confirmation; the drawing's pointer rests
  // on the left one, Restart.
  ui_->systemRestartDiaglogRestart->setText(
      guidance::text("TRestartViewController.systemRebootDialog.Restart", "Restart"));
  ui_->systemRestartDiaglogNotNow->setText(
      guidance::text("TRestartViewController.systemRebootDialog.NotNow", "Cancel"));
  // Without a translation, this button reads "Previous Step".
  ui_->previousStepButton->setText(
      guidance::text("TRestartViewController.previousStepButton.title", "Previous Step"));
  connect(ui_->previousStepButton, &QPushButton::clicked, this, [this] { previousAction(); });
  connect(ui_->closeButton, &QPushButton::clicked, this, [this] { closeAction(); });
}

TRestartViewController::~TRestartViewController() = default;

std::unique_ptr<TRestartViewController> TRestartViewController::fromMainStoryboard() {
  return std::make_unique<TRestartViewController>();
}

void TRestartViewController::previousAction() {
  // The new step 1 screen starts with openned false, so its main button opens the help page again
  // before it leads back here.
  guidance::switchPopoverTo([] { return TApproveKextViewController::fromMainStoryboard(); });
}

// This only closes the popover; the screen in it is kept.
void TRestartViewController::closeAction() { guidance::closePopover(); }

QPushButton* TRestartViewController::previousStepButton() const { return ui_->previousStepButton; }
