/*
 * Builds the popover's content from its form and hands out the result text field, which the opener
 * fills and shows.
 */
#include "app/ui/mountfailed/DiskFixInformationController.hpp"

#include "ui_DiskFixInformationController.h"

DiskFixInformationController::DiskFixInformationController(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::DiskFixInformationController>()) {
  ui_->setupUi(this);
}

DiskFixInformationController::~DiskFixInformationController() = default;

QPlainTextEdit* DiskFixInformationController::infoMsgTextField() const {
  return ui_->infoMsgTextField;
}
