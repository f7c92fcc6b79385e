/*
 * Runs the Full Disk Access prompt as a fixed-width dialog. Its height follows from the wrapped
 * texts at 560 pixels. Each showing picks the tutorial image from the first preferred language.
 * The grant button closes the prompt and opens the configured help page, or shows an alert when
 * none is set. Then, if a window name is configured, it starts the VLWindowWatcher with this
 * controller as delegate. The watcher's callbacks place one VLAuxiliaryInstructionsPanel below the
 * found window. When that window closes or becomes inactive, they close the panel and stop
 * watching.
 */
#include "app/ui/fulldiskaccess/HelperFullDiskAccessViewController.hpp"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <algorithm>
#include <cctype>

#include "app/console/Console.hpp"
#include "app/ui/controls/Localizable.hpp"
#include "app/ui/fulldiskaccess/FullDiskAccessSettings.hpp"
#include "app/ui/fulldiskaccess/VLAuxiliaryInstructionsPanel.hpp"
#include "platform/appkit/Alert.hpp"
#include "platform/appkit/NamedColor.hpp"
#include "platform/appkit/NamedImage.hpp"
#include "platform/appkit/Workspace.hpp"
#include "platform/foundation/PreferredLanguages.hpp"
#include "ui_HelperFullDiskAccessViewController.h"

namespace {

// The tutorial view is fixed to this size, and its pixmap is rendered at the same size.
constexpr QSize kTutorialSize(504, 252);
constexpr int kPromptWidth = 560;

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A missing named image gives an empty pixmap, so the label shows nothing.
QPixmap picture(const char* name, QSize size, qreal ratio) {
  auto icon = appkit::namedImage(name);
  if (!icon) return {};
  // The ratio makes the pixmap match the screen's device pixels, so it stays sharp.
  return icon->pixmap(size, ratio);
}

}  // namespace

HelperFullDiskAccessViewController::HelperFullDiskAccessViewController(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::HelperFullDiskAccessViewController>()) {
  ui_->setupUi(this);
  ui::applyLocKeys(this);
  // A window of its own, without a visible title; it can be neither
  // minimised nor resized.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QString());

  QFont title = ui_->titleLabel->font();
  title.setPixelSize(17);
  title.setBold(true);
  ui_->titleLabel->setFont(title);
  QFont message = ui_->messageLabel->font();
  message.setPixelSize(13);
  ui_->messageLabel->setFont(message);
  QPalette text = ui_->messageLabel->palette();
  text.setColor(QPalette::WindowText, QColor(0x4A, 0x52, 0x60));
  ui_->messageLabel->setPalette(text);
  ui_->tutorialImageView->setFixedSize(kTutorialSize);

  if (auto background = appkit::namedColor("tutorialBGColor")) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, *background);
    setPalette(palette);
    setAutoFillBackground(true);
  }
  ui_->mainLayout->setAlignment(ui_->tutorialImageView, Qt::AlignHCenter);
  ui_->grantAccessBtn->setBackgroundColor(QColor(0x2A, 0x6C, 0xE0));
  ui_->grantAccessBtn->setCornerRadius(8);
  // The texts wrap inside the prompt's width; its height follows from them.
  setFixedWidth(kPromptWidth);
  // The height is what the layout needs when the labels wrap at 560 pixels, so the window fits its
  // texts exactly.
  setFixedHeight(layout()->totalHeightForWidth(kPromptWidth));

  // On Linux the watched window is named by the Info.plist; window sizes
  // say nothing about which program drew a window, so none are matched.
  watcher_ = new VLWindowWatcher({}, std::nullopt, fulldiskaccess_settings::windowName(), this);
  connect(ui_->grantAccessBtn, &QPushButton::clicked, this, [this] { grantAccessAction(); });
}

HelperFullDiskAccessViewController::~HelperFullDiskAccessViewController() {
  // The watcher is stopped, then detached, so no later callback reaches a controller being
  // destroyed.
  watcher_->stop();
  watcher_->setDelegate(nullptr);
}

void HelperFullDiskAccessViewController::presentAsModalWindow() {
  setWindowModality(Qt::ApplicationModal);
  if (!isVisible()) {
    if (auto* screen = QGuiApplication::primaryScreen()) {
      move(screen->availableGeometry().center() - rect().center());
    }
  }
  show();
  raise();
  activateWindow();
}

const char* HelperFullDiskAccessViewController::tutorialImageName(
    const std::vector<std::string>& preferredLanguages) {
  // With no preferred languages, the English image is used.
  if (preferredLanguages.empty()) return "full_disk_access_en";
  const std::string first = lowered(preferredLanguages.front());
  // Simplified Chinese: the script tag, or the regions that POSIX locales
  // name for it (zh_CN, zh_SG).
  const bool simplified =
      first == "zh-hans" || first.rfind("zh-hans-", 0) == 0 || first == "zh-cn" || first == "zh-sg";
  return simplified ? "full_disk_access_zh" : "full_disk_access_en";
}

void HelperFullDiskAccessViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The image is chosen again at each showing, so a language change takes effect the next time the
  // prompt opens.
  shownImage_ = tutorialImageName(platform::foundation::preferredLanguages());
  ui_->tutorialImageView->setPixmap(picture(shownImage_, kTutorialSize, devicePixelRatioF()));
}

void HelperFullDiskAccessViewController::grantAccessAction() {
  close();
  if (auto url = fulldiskaccess_settings::helpUrl()) {
    if (!appkit::openURL(*url)) app::console::plainLine("could not open " + *url);
  } else {
    app::console::plainLine("no help page for disk access is configured");
    appkit::Alert alert;
    alert.style = appkit::AlertStyle::Informational;
    alert.messageText = ui::localized("HelperFullDiskAccess.NotConfigured.Title").toStdString();
    alert.informativeText =
        ui::localized("HelperFullDiskAccess.NotConfigured.Message").toStdString();
    alert.buttons = {ui::localized("HelperFullDiskAccess.NotConfigured.OK").toStdString()};
    alert.runModal();
  }
  // With no window name configured, nothing is watched and no panel ever appears.
  if (!watcher_->windowName()) return;
  // The delegate is set before start, so the first callback already reaches this controller.
  watcher_->setDelegate(this);
  watcher_->start();
}

VLAuxiliaryInstructionsPanel* HelperFullDiskAccessViewController::vlInstructions() const {
  return vlInstructions_.get();
}

void HelperFullDiskAccessViewController::watcherDidFindWindow(const WindowInfo& info) {
  app::console::debugLine("Bingo!");
  auto panel = std::make_unique<VLAuxiliaryInstructionsPanel>(
      VLAuxiliaryInstructionsPanel::frameBelow(info.frame), info.mainDisplayBounds);
  auto* image = new QLabel(panel.get());
  image->setGeometry(0, 0, VLAuxiliaryInstructionsPanel::kWidth,
                     VLAuxiliaryInstructionsPanel::kHeight);
  image->setAttribute(Qt::WA_TranslucentBackground);
  image->setPixmap(
      picture("instructions_pro",
              QSize(VLAuxiliaryInstructionsPanel::kWidth, VLAuxiliaryInstructionsPanel::kHeight),
              panel->devicePixelRatioF()));
  panel->imageView = image;
  // Any earlier panel is closed before it is replaced, so at most one panel is open at a time.
  if (vlInstructions_) vlInstructions_->close();
  vlInstructions_ = std::move(panel);
  vlInstructions_->show();
}

void HelperFullDiskAccessViewController::closeInstructions() {
  // The panel is closed but kept; because watching stops too, another press of the grant button is
  // needed before a new panel can appear.
  if (vlInstructions_) vlInstructions_->close();
  watcher_->stop();
}

void HelperFullDiskAccessViewController::watcherWindowDidClose() {
  app::console::debugLine("die");
  closeInstructions();
}

void HelperFullDiskAccessViewController::watcherWindowDidBecomeInactive() {
  app::console::debugLine("inactive");
  // Losing focus ends the instructions in the same way as the window closing.
  closeInstructions();
}
