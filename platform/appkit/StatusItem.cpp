/*
 * Puts the application's status item in the system tray or, when there is none or it is not
 * wanted, in a small frameless always-on-top window with one button near the primary screen's
 * top-right corner. Clicks on both funnel into handleMouseUp, which records the click position and
 * calls the action. performClick prefers the menu over the action. buttonGeometry and the last
 * click let a popover anchor to the item.
 */
#include "platform/appkit/StatusItem.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QToolButton>
#include <QWidget>

namespace appkit {
namespace {

constexpr int kButtonSize = 28;
constexpr int kScreenMargin = 4;

// The fallback window's button: reports which mouse button was released over it.
class FallbackButton : public QToolButton {
 public:
  explicit FallbackButton(StatusItem& item, QWidget* parent) : QToolButton(parent), item_(item) {}

 protected:
  // Only a release that ends inside the button counts as a click; buttons other than left and
  // right are ignored.
  void mouseReleaseEvent(QMouseEvent* event) override {
    QToolButton::mouseReleaseEvent(event);
    if (!rect().contains(event->position().toPoint())) return;
    if (event->button() == Qt::LeftButton) {
      item_.handleMouseUp(StatusMouseEvent::LeftMouseUp, event->globalPosition().toPoint());
    } else if (event->button() == Qt::RightButton) {
      item_.handleMouseUp(StatusMouseEvent::RightMouseUp, event->globalPosition().toPoint());
    }
  }

 private:
  StatusItem& item_;
};

}  // namespace

// Context maps to a right click; trigger, double and middle clicks all act as a left click.
// Unknown yields nothing, so the activation is dropped.
std::optional<StatusMouseEvent> mouseEventForActivation(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Context:
      return StatusMouseEvent::RightMouseUp;
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::MiddleClick:
      return StatusMouseEvent::LeftMouseUp;
    case QSystemTrayIcon::Unknown:
      break;
  }
  return std::nullopt;
}

StatusItem::StatusItem(Host host) {
  // Host::Tray forces the tray even when Qt reports none; only Automatic asks Qt.
  bool useTray =
      host == Host::Tray || (host == Host::Automatic && QSystemTrayIcon::isSystemTrayAvailable());
  if (useTray) {
    tray_ = std::make_unique<QSystemTrayIcon>();
    QObject::connect(
        tray_.get(), &QSystemTrayIcon::activated,
        [this](QSystemTrayIcon::ActivationReason reason) { handleActivation(reason); });
    // Shown with its first image: a tray icon without one is refused.
    return;
  }
  window_ = std::make_unique<QWidget>(
      nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
  window_->setObjectName("statusItemWindow");
  window_->setWindowTitle(QGuiApplication::applicationDisplayName());
  auto* layout = new QHBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  auto* button = new FallbackButton(*this, window_.get());
  button->setObjectName("statusButton");
  button->setAutoRaise(true);
  button->setFixedSize(kButtonSize, kButtonSize);
  button->setIconSize(QSize(kButtonSize - 6, kButtonSize - 6));
  layout->addWidget(button);
  window_->setFixedSize(kButtonSize, kButtonSize);
  placeWindow();
  window_->show();
}

StatusItem::~StatusItem() = default;

void StatusItem::placeWindow() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect area = screen->availableGeometry();
  // area.right() is the last pixel column, hence the +1. For a 1920-wide area starting at 0, right
  // is 1919, so x = 1919 - 28 - 4 + 1 = 1888, and the 28-pixel window ends 4 pixels from the edge.
  window_->move(area.right() - kButtonSize - kScreenMargin + 1, area.top() + kScreenMargin);
}

QWidget* StatusItem::fallbackWindow() const { return window_.get(); }

void StatusItem::setImage(const QIcon& icon) {
  if (tray_) {
    tray_->setIcon(icon);
    if (!icon.isNull() && !tray_->isVisible()) tray_->show();
  }
  // The button is found by the object name the constructor gave it.
  if (window_) window_->findChild<QToolButton*>("statusButton")->setIcon(icon);
}

void StatusItem::setToolTip(const QString& text) {
  if (tray_) tray_->setToolTip(text);
  if (window_) window_->findChild<QToolButton*>("statusButton")->setToolTip(text);
}

void StatusItem::setAction(std::function<void(StatusMouseEvent)> action) {
  action_ = std::move(action);
}

void StatusItem::setMenu(QMenu* menu) { menu_ = menu; }

void StatusItem::performClick() {
  if (menu_) {
    std::optional<QRect> button = buttonGeometry();
    // The menu opens under the button when its geometry is known, else at the last click, else at
    // the current cursor.
    QPoint at = button ? button->bottomLeft() + QPoint(0, 1) : lastClick_.value_or(QCursor::pos());
    // The menu drops down now; a later setMenu(nullptr) does not close it.
    menu_->popup(at);
    return;
  }
  if (action_) action_(StatusMouseEvent::LeftMouseUp);
}

// An invalid or empty tray rectangle counts as unknown, so callers fall back to the last click.
std::optional<QRect> StatusItem::buttonGeometry() const {
  if (tray_) {
    QRect rect = tray_->geometry();
    if (rect.isValid() && !rect.isEmpty()) return rect;
    return std::nullopt;
  }
  if (window_) return window_->frameGeometry();
  return std::nullopt;
}

void StatusItem::handleActivation(QSystemTrayIcon::ActivationReason reason) {
  std::optional<StatusMouseEvent> event = mouseEventForActivation(reason);
  if (!event) return;
  // The tray signal carries no position, so the cursor position at handling time is used for the
  // click.
  handleMouseUp(*event, QCursor::pos());
}

void StatusItem::handleMouseUp(StatusMouseEvent event, QPoint globalPosition) {
  // The position is stored before the action runs, so an action that opens a popover can already
  // anchor to this click.
  lastClick_ = globalPosition;
  if (action_) action_(event);
}

}  // namespace appkit
