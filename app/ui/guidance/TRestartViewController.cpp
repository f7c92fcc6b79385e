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
  const auto title = guidance::text("TRestartViewController.titleLabel", "To Launch %@");
  ui_->titleLabel->setText(QString::fromStdString(
      platform::foundation::formatLocalized(title.toStdString(), {QWUtils::appName()})));
  ui_->stepLabel->setText(guidance::text("TRestartViewController.stepLabel", "Step 2:"));
  ui_->instructionsLabel->setText(
      guidance::text("TRestartViewController.instructionslabel",
                     "Restart your computer after you allowed the NTFS driver to load."));
  ui_->systemRestartDiaglogTitleLabel->setText(
      guidance::text("TRestartViewController.systemRebootDialog.Title",
                     "A restart is required before the NTFS driver can be used."));
  ui_->systemRestartDiaglogRestart->setText(
      guidance::text("TRestartViewController.systemRebootDialog.Restart", "Restart"));
  ui_->systemRestartDiaglogNotNow->setText(
      guidance::text("TRestartViewController.systemRebootDialog.NotNow", "Not Now"));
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
  guidance::switchPopoverTo([] { return TApproveKextViewController::fromMainStoryboard(); });
}

void TRestartViewController::closeAction() { guidance::closePopover(); }

QPushButton* TRestartViewController::previousStepButton() const { return ui_->previousStepButton; }
