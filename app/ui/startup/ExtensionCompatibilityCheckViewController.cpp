/*
 * Builds the window from its form and wires reveal and quit; the opener sets centerText and list,
 * then calls viewDidLoad to put the text on screen.
 */
#include "app/ui/startup/ExtensionCompatibilityCheckViewController.hpp"

#include <cstdlib>

#include "app/disks/DiskController.hpp"
#include "app/ui/controls/Localizable.hpp"
#include "app/ui/shell/ApplicationShell.hpp"
#include "ui_ExtensionCompatibilityCheckViewController.h"

ExtensionCompatibilityCheckViewController::ExtensionCompatibilityCheckViewController(
    QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::ExtensionCompatibilityCheckViewController>()) {
  ui_->setupUi(this);
  ui::applyLocKeys(this);
  // CustomizeWindowHint drops the default title-bar buttons, so the close button is the only one
  // left.
  setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
  ui_->revealButton->setText(ui::localized("ExtensionCompatibility.Reveal"));
  connect(ui_->revealButton, &QPushButton::clicked, this, [this] { revealFileAction(); });
  connect(ui_->getItButton, &QPushButton::clicked, this, [this] { getItAction(); });
}

ExtensionCompatibilityCheckViewController::~ExtensionCompatibilityCheckViewController() = default;

void ExtensionCompatibilityCheckViewController::viewDidLoad() {
  setWindowTitle(QString());
  // No text gives an empty label.
  ui_->centerTextField->setText(QString::fromStdString(centerText.value_or(std::string())));
}

void ExtensionCompatibilityCheckViewController::revealFileAction() {
  auto* shell = ui::ApplicationShell::current();
  // Without a shell (a screen shown alone) the shared controller is used; when neither yields a
  // controller, nothing is revealed.
  auto controller = shell ? shell->diskController() : app::disks::DiskController::shared();
  if (!controller) return;
  // Connects before the request so the helper can receive it; the list is sent as it is, even when
  // empty.
  controller->connectToHelperTool();
  controller->revealPathsViaHelper(list);
}

void ExtensionCompatibilityCheckViewController::getItAction() {
  close();
  if (auto* shell = ui::ApplicationShell::current()) {
    // With a shell it ends the process; without one, std::exit ends it with the same status.
    shell->terminate(72);
  } else {
    std::exit(72);
  }
}

QLabel* ExtensionCompatibilityCheckViewController::centerTextField() const {
  return ui_->centerTextField;
}
