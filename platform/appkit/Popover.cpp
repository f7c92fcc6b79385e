#include "platform/appkit/Popover.hpp"

#include <QGuiApplication>
#include <QHideEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

#include "platform/appkit/StatusItem.hpp"

namespace appkit {

namespace {

constexpr int kGap = 2;
constexpr int kFrame = 1;

int clampInto(int value, int low, int high) {
  return high < low ? low : std::clamp(value, low, high);
}

}  // namespace

QPoint popoverOrigin(QSize size, std::optional<QRect> anchor, std::optional<QPoint> lastClick,
                     QRect screen, RectEdge edge) {
  int right = screen.x() + screen.width() - size.width();
  int bottom = screen.y() + screen.height() - size.height();
  QPoint origin;
  if (!anchor && lastClick) anchor = QRect(*lastClick, QSize(1, 1));
  if (!anchor) {
    origin = QPoint(right - kGap, screen.y() + kGap);
  } else {
    const QRect& a = *anchor;
    int below = a.y() + a.height() + kGap;
    int above = a.y() - kGap - size.height();
    int after = a.x() + a.width() + kGap;
    int before = a.x() - kGap - size.width();
    switch (edge) {
      case RectEdge::MaxY:
      case RectEdge::MinY: {
        bool wantBelow = edge == RectEdge::MaxY;
        bool fitsBelow = below <= bottom;
        bool fitsAbove = above >= screen.y();
        int y = wantBelow ? (fitsBelow || !fitsAbove ? below : above)
                          : (fitsAbove || !fitsBelow ? above : below);
        origin = QPoint(a.x() + a.width() / 2 - size.width() / 2, y);
        break;
      }
      case RectEdge::MaxX:
      case RectEdge::MinX: {
        bool wantAfter = edge == RectEdge::MaxX;
        bool fitsAfter = after <= right;
        bool fitsBefore = before >= screen.x();
        int x = wantAfter ? (fitsAfter || !fitsBefore ? after : before)
                          : (fitsBefore || !fitsAfter ? before : after);
        origin = QPoint(x, a.y() + a.height() / 2 - size.height() / 2);
        break;
      }
    }
  }
  return QPoint(clampInto(origin.x(), screen.x(), right),
                clampInto(origin.y(), screen.y(), bottom));
}

// The popover's window: tells the popover when it was hidden, also when a
// transient popup closed itself.
class Popover::Window : public QWidget {
 public:
  Window(Popover& owner, Qt::WindowFlags flags) : QWidget(nullptr, flags), owner_(&owner) {
    setObjectName("popoverWindow");
    auto* layout = new QVBoxLayout(this);
    // A hairline frame around the content: without a window manager's
    // shadow a popover over another window would have no edge.
    layout->setContentsMargins(kFrame, kFrame, kFrame, kFrame);
    // The window is as large as its content wants, growing and shrinking
    // with it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
  }

  // A window whose popover is gone tells it nothing more.
  void orphan() { owner_ = nullptr; }

 protected:
  void hideEvent(QHideEvent* event) override {
    QWidget::hideEvent(event);
    if (event->spontaneous() || !owner_) return;
    if (owner_->onClose_) owner_->onClose_();
  }
  // Content that grows or shrinks while shown (a pane that appears with the
  // first disk) resizes the window from its top-left corner: placed again,
  // it stays beside its anchor and on the screen.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (isVisible() && owner_) owner_->place();
  }
  void paintEvent(QPaintEvent* event) override {
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QColor(0, 0, 0, 70));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }

 private:
  Popover* owner_;
};

Popover::Popover() = default;

Popover::~Popover() {
  // The content belongs to the popover, not to the window it sits in.
  if (content_) content_->setParent(nullptr);
  window_.reset();
}

void Popover::releaseLater(std::unique_ptr<Popover> popover) {
  if (!popover) return;
  popover->close();
  popover->onClose_ = nullptr;
  // The content stays in its window; the window takes it along.
  if (popover->window_) {
    popover->window_->orphan();
    popover->window_.release()->deleteLater();
    (void)popover->content_.release();
  } else if (popover->content_) {
    popover->content_.release()->deleteLater();
  }
}

void Popover::setContentWidget(std::unique_ptr<QWidget> content) {
  // Content that is replaced may be what asked for its replacement: it goes
  // once that has returned.
  if (content_) {
    content_->hide();
    content_->setParent(nullptr);
    content_.release()->deleteLater();
  }
  content_ = std::move(content);
  if (window_ && content_) window_->layout()->addWidget(content_.get());
}

void Popover::makeWindow() {
  Qt::WindowFlags flags =
      behavior_ == PopoverBehavior::Transient
          ? Qt::WindowFlags(Qt::Popup | Qt::FramelessWindowHint)
          : Qt::WindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  if (window_ && window_->windowFlags() == flags) return;
  if (content_) content_->setParent(nullptr);
  window_ = std::make_unique<Window>(*this, flags);
  if (content_) window_->layout()->addWidget(content_.get());
}

void Popover::show(const StatusItem* relativeTo, RectEdge edge) {
  std::optional<QRect> anchor = relativeTo ? relativeTo->buttonGeometry() : std::nullopt;
  std::optional<QPoint> click = relativeTo ? relativeTo->lastClickPosition() : std::nullopt;
  showAt(anchor, click, edge);
}

void Popover::showAt(std::optional<QRect> anchor, std::optional<QPoint> lastClick, RectEdge edge) {
  makeWindow();
  if (content_) content_->show();
  window_->adjustSize();
  placement_ = Placement{anchor, lastClick, edge};
  place();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void Popover::place() {
  if (!window_ || !placement_) return;
  const auto& [anchor, lastClick, edge] = *placement_;
  QScreen* screen = nullptr;
  if (anchor) screen = QGuiApplication::screenAt(anchor->center());
  if (!screen && lastClick) screen = QGuiApplication::screenAt(*lastClick);
  if (!screen) screen = QGuiApplication::primaryScreen();
  QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  const QPoint origin = popoverOrigin(window_->size(), anchor, lastClick, area, edge);
  if (window_->pos() != origin) window_->move(origin);
}

void Popover::close() {
  if (window_ && window_->isVisible()) window_->hide();
}

QWidget* Popover::window() const { return window_.get(); }

bool Popover::isShown() const { return window_ && window_->isVisible(); }

}  // namespace appkit
