/*
 * Builds the single failure window from its form, styles its two main buttons and wires each
 * button to an action that ends with the window closed: the repair is handed to the main screen by
 * a notification carrying the volume's BSD name, the instructions open a help page, and feedback
 * opens the feedback alert. show() fills the texts and stores the source and volume that a later
 * repair uses. shared() makes the window on first use and makes it again if it has been destroyed.
 */
#include "app/ui/mountfailed/MountFailedViewController.hpp"

#include <QPointer>
#include <QScreen>

#include "app/helperclient/DiskOperationEvents.hpp"
#include "app/ui/controls/FlatButton.hpp"
#include "app/ui/controls/Localizable.hpp"
#include "app/ui/shell/ApplicationShell.hpp"
#include "app/ui/utils/HelpPages.hpp"
#include "app/ui/utils/QWUtils.hpp"
#include "platform/appkit/NamedColor.hpp"
#include "platform/appkit/Workspace.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "shared/NotificationNames.hpp"
#include "ui_MountFailedViewController.h"

namespace {

// The translation of key from the main bundle; without a bundle, value, or key itself when value
// is empty. For example, with no bundle the instructions link below becomes "FAQ Link", for which
// help_pages::url then finds no page.
std::string localized(std::string_view key, std::string_view value = {}) {
  auto bundle = platform::foundation::Bundle::mainBundle();
  return bundle ? bundle->localizedString(key, value) : std::string(value.empty() ? key : value);
}

}  // namespace

MountFailedViewController::MountFailedViewController(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::MountFailedViewController>()) {
  ui_->setupUi(this);
  ui::applyLocKeys(this);
  // Set after applyLocKeys, so this is the title the button shows whatever that step gave it.
  ui_->feedbackBtn->setText(QString::fromStdString(localized("Settings.Feedback.Title")));
  // The window's look: on top, no title, neither minimisable nor resizable.
  setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QString());
  // Freezes the size the form gave after setupUi, so the window cannot be resized.
  setFixedSize(size());
  // Without the named colour the default palette stays.
  if (auto background = appkit::namedColor("tutorialBGColor")) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, *background);
    setPalette(palette);
    // Needed so the palette's Window colour is actually painted behind the child widgets.
    setAutoFillBackground(true);
  }
  // The repair is the way on; the instructions are the quieter choice.
  ui_->fixBtn->setBackgroundColorName(QStringLiteral("buttonColorFix"));
  ui_->fixBtn->setCornerRadius(16);
  ui_->checkInstructionsButton->setBackgroundColorName(QStringLiteral("buttonColorSecondary"));
  ui_->checkInstructionsButton->setCornerRadius(16);
  // The lambdas use this window as context, so the connections end when it is destroyed.
  connect(ui_->fixBtn, &QPushButton::clicked, this, [this] { repairDiskAction(); });
  connect(ui_->checkInstructionsButton, &QPushButton::clicked, this,
          [this] { checkInstructionsAction(); });
  connect(ui_->feedbackBtn, &QPushButton::clicked, this, [this] { feedbackAction(); });
}

MountFailedViewController::~MountFailedViewController() = default;

MountFailedViewController& MountFailedViewController::shared() {
  // QPointer reads null once the window is deleted, so a later call makes a fresh window instead
  // of returning a dangling reference.
  static QPointer<MountFailedViewController> window;
  if (!window) window = new MountFailedViewController();
  return *window;
}

void MountFailedViewController::show(const std::string& title, const std::string& message,
                                     const std::string& source, const app::disks::DiskPtr& disk) {
  // 1. An open window is only refreshed; a new one is centred and raised.
  if (isVisible()) {
    // Only a repaint; the texts below are replaced in both branches.
    update();
  } else {
    if (auto* screen = QGuiApplication::primaryScreen()) {
      // Puts the window's centre on the available area's centre; for example, with an available
      // area of 1920x1080 at the origin and a 400x300 window, (959,539) - (199,149) moves it to
      // (760,390).
      move(screen->availableGeometry().center() - rect().center());
    }
    QWidget::show();
    raise();
    activateWindow();
  }
  // 2.
  ui_->proDownloadTitle->setText(QString::fromStdString(title));
  ui_->proDownloadMsg->setText(QString::fromStdString(message));
  // The feedback link only where feedback can be sent.
  ui_->feedbackBtn->setVisible(QWUtils::feedbackConfigured());
  // 3.
  source_ = source;
  // With no disk the name is cleared, so a repair from this window then posts without a volume.
  mediaBSDName_ = disk ? disk->bsdName() : std::nullopt;
  // 4.
  app::helperclient::disk_events::trackEvent("Vantrel", {{"source", source}, {"action", "open"}});
  // 5.
  ui::closePopover();
}

void MountFailedViewController::repairDiskAction() {
  // The window closes and the popover is shown before the notification is posted; its object is
  // the stored BSD name, or none when it is unknown.
  close();
  ui::showPopover();
  platform::foundation::NotificationCenter::defaultCenter().post(
      notification_names::kFixDiskWhenMountFailed,
      mediaBSDName_ ? std::optional<platform::plist::Value>(*mediaBSDName_) : std::nullopt);
}

void MountFailedViewController::checkInstructionsAction() {
  // The link text names a bundled page (or an https address).
  const auto link = localized("MountFailed.Alert.CheckInstructions.Link", "FAQ Link");
  // Nothing is opened for an unknown page or a non-https address; the window closes either way.
  if (auto url = help_pages::url(link)) appkit::openURL(*url);
  close();
}

void MountFailedViewController::feedbackAction() {
  close();
  // Closed before the modal alert so that this on-top window does not stay above it.
  QWUtils::showFeedbackAlert();
}

QLabel* MountFailedViewController::proDownloadTitle() const { return ui_->proDownloadTitle; }
QLabel* MountFailedViewController::proDownloadMsg() const { return ui_->proDownloadMsg; }
QPushButton* MountFailedViewController::fixBtn() const { return ui_->fixBtn; }
QPushButton* MountFailedViewController::checkInstructionsButton() const {
  return ui_->checkInstructionsButton;
}
QPushButton* MountFailedViewController::feedbackBtn() const { return ui_->feedbackBtn; }
