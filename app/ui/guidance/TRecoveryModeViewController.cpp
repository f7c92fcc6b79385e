/*
 * Builds the recovery-mode step: a QR code picture, a title and a next button. The next button
 * returns to a fresh step 1 screen, and the close button closes the popover.
 */
#include "app/ui/guidance/TRecoveryModeViewController.hpp"

#include "app/ui/guidance/GuidanceStyle.hpp"
#include "app/ui/guidance/TApproveKextViewController.hpp"
#include "platform/appkit/NamedImage.hpp"
#include "ui_TRecoveryModeViewController.h"

TRecoveryModeViewController::TRecoveryModeViewController(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TRecoveryModeViewController>()) {
  ui_->setupUi(this);
  guidance::styleButton(ui_->nextStepBtn);
  // The picture is scaled to the label's size at construction. Without the image, the label keeps
  // what the form gave it.
  if (auto image = appkit::namedImage("m1_qrcode")) {
    ui_->qrCodeImageView->setPixmap(image->pixmap(ui_->qrCodeImageView->size()));
  }
  // Neither text has a default, so without translations the keys themselves show.
  ui_->titleTextField->setText(guidance::text("TRecoveryModeViewController.Title"));
  ui_->nextStepBtn->setText(guidance::text("TRecoveryModeViewController.Next"));
  connect(ui_->nextStepBtn, &QPushButton::clicked, this, [this] { nextStepAction(); });
  connect(ui_->closeButton, &QPushButton::clicked, this, [this] { closeAction(); });
}

TRecoveryModeViewController::~TRecoveryModeViewController() = default;

std::unique_ptr<TRecoveryModeViewController> TRecoveryModeViewController::fromMainStoryboard() {
  return std::make_unique<TRecoveryModeViewController>();
}

void TRecoveryModeViewController::nextStepAction() {
  // The new step 1 screen starts with openned false.
  guidance::switchPopoverTo([] { return TApproveKextViewController::fromMainStoryboard(); });
}

// Its content stays in the closed popover.
void TRecoveryModeViewController::closeAction() { guidance::closePopover(); }

QPushButton* TRecoveryModeViewController::nextStepBtn() const { return ui_->nextStepBtn; }
QLabel* TRecoveryModeViewController::qrCodeImageView() const { return ui_->qrCodeImageView; }
