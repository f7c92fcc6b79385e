// The stand-in for NSStatusItem and its button: a QSystemTrayIcon in the
// desktop's tray. Where the desktop has no tray, a small frameless
// stay-on-top button window in the top-right corner of the screen stands in,
// so that the application is never invisible.
#pragma once

#include <QIcon>
#include <QPoint>
#include <QRect>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QWidget;

namespace appkit {

// The mouse-up events the status button is sent on.
enum class StatusMouseEvent { LeftMouseUp = 4, RightMouseUp = 16 };

// The event a tray activation stands for: Context is the right button;
// Trigger, DoubleClick and MiddleClick the left; Unknown none.
std::optional<StatusMouseEvent> mouseEventForActivation(QSystemTrayIcon::ActivationReason reason);

class StatusItem {
 public:
  enum class Host { Automatic, Tray, Window };
  // Automatic uses the tray when QSystemTrayIcon::isSystemTrayAvailable().
  explicit StatusItem(Host host = Host::Automatic);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // In the tray the item shows once it has an image.
  void setImage(const QIcon& icon);
  void setToolTip(const QString& text);
  // The button's action, sent with the event that released it.
  void setAction(std::function<void(StatusMouseEvent)> action);
  // The status item's menu (not owned); none takes it away.
  void setMenu(QMenu* menu);
  QMenu* menu() const { return menu_; }
  // performClick: drops down the menu when one is set, else sends the action
  // as a left mouse-up.
  void performClick();

  bool usesFallbackWindow() const { return window_ != nullptr; }
  QWidget* fallbackWindow() const;
  // The button's rectangle on the screen when it is known.
  std::optional<QRect> buttonGeometry() const;
  // Where the pointer was at the last click on the button.
  std::optional<QPoint> lastClickPosition() const { return lastClick_; }

  // What a tray activation does (called by the tray; tests call it too).
  void handleActivation(QSystemTrayIcon::ActivationReason reason);
  void handleMouseUp(StatusMouseEvent event, QPoint globalPosition);

 private:
  void placeWindow();

  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QWidget> window_;
  std::function<void(StatusMouseEvent)> action_;
  QMenu* menu_ = nullptr;
  std::optional<QPoint> lastClick_;
};

}  // namespace appkit
