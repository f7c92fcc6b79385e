// The stand-in for NSPopover: a frameless window holding one content widget,
// anchored to the status item. Application-defined popovers stay until they
// are closed; transient ones are Qt popups that close on a click elsewhere.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace appkit {

class StatusItem;

enum class PopoverBehavior { ApplicationDefined = 0, Transient = 1 };

// The edges of NSRectEdge: the popover opens on that side of its anchor.
enum class RectEdge { MinX = 0, MinY = 1, MaxX = 2, MaxY = 3 };

// Where a popover of `size` goes: beside `anchor` on `edge` (MaxY, the menu
// bar's, is under it), centred along that edge, when the anchor is known; else
// under the last click; else in the top-right corner of `screen`. Always
// clamped into `screen`; when it does not fit on the preferred side it goes
// to the other side.
QPoint popoverOrigin(QSize size, std::optional<QRect> anchor, std::optional<QPoint> lastClick,
                     QRect screen, RectEdge edge);

class Popover {
 public:
  Popover();
  // Deletes the window and the content at once: only for a popover none of
  // whose widgets is on the stack (see releaseLater).
  ~Popover();

  // Gives up a popover that is being replaced: it is hidden now, and its
  // window and content are deleted once the event being handled (a click on
  // one of its buttons, the choice in one of its menus) has returned to the
  // event loop.
  static void releaseLater(std::unique_ptr<Popover> popover);
  Popover(const Popover&) = delete;
  Popover& operator=(const Popover&) = delete;

  // Takes effect at the next show.
  void setBehavior(PopoverBehavior behavior) { behavior_ = behavior; }
  PopoverBehavior behavior() const { return behavior_; }

  // The content (contentViewController's view); the popover owns it.
  void setContentWidget(std::unique_ptr<QWidget> content);
  QWidget* contentWidget() const { return content_.get(); }

  // Shows the content beside the status item's button (its geometry when Qt
  // knows it, else the last click there, else the screen's top-right). The
  // position is computed afresh each time, and again whenever the content
  // changes the window's size while it is shown.
  void show(const StatusItem* relativeTo, RectEdge edge = RectEdge::MaxY);
  void showAt(std::optional<QRect> anchor, std::optional<QPoint> lastClick,
              RectEdge edge = RectEdge::MaxY);
  // performClose: hides the window; the content stays.
  void close();
  bool isShown() const;
  // The window that shows the content; none before the first show.
  QWidget* window() const;
  // Called whenever the popover closes (by close() or, for a transient one,
  // by a click elsewhere).
  void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }

 private:
  class Window;
  struct Placement {
    std::optional<QRect> anchor;
    std::optional<QPoint> lastClick;
    RectEdge edge;
  };
  void makeWindow();
  // Moves the window to where its size puts it beside the last anchor.
  void place();

  PopoverBehavior behavior_ = PopoverBehavior::ApplicationDefined;
  std::unique_ptr<QWidget> content_;
  std::unique_ptr<Window> window_;
  std::function<void()> onClose_;
  std::optional<Placement> placement_;
};

}  // namespace appkit
