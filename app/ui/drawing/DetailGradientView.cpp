/*
 * Paints the detail pane after flipping to y-up design points; `fractionUsed` is passed both as
 * the bar amount and, when positive, as the switch that shows the track.
 */
#include "app/ui/drawing/DetailGradientView.hpp"

#include <QPainter>

#include "app/ui/drawing/DesignPointsPainter.hpp"
#include "app/ui/drawing/QWDrawables.hpp"

DetailGradientView::DetailGradientView(QWidget* parent) : QWidget(parent) {}

void DetailGradientView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  drawing::flipToDesignPoints(painter, *this);
  QWDrawables::drawDetailGradientBgWithFrame(
      &painter, drawing::designBounds(*this),
      static_cast<std::int64_t>(QWDrawables::ResizingBehavior::stretch), fractionUsed,
      fractionUsed > 0);
}
