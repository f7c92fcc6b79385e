/*
 * Paints the master pane background stretched over the widget, flipping the painter first so that
 * the drawable's y-up canvas lands upright.
 */
#include "app/ui/drawing/MasterGradientView.hpp"

#include <QPainter>

#include "app/ui/drawing/DesignPointsPainter.hpp"
#include "app/ui/drawing/QWDrawables.hpp"

MasterGradientView::MasterGradientView(QWidget* parent) : QWidget(parent) {}

void MasterGradientView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  drawing::flipToDesignPoints(painter, *this);
  QWDrawables::drawMasterGradientBgWithFrame(
      &painter, drawing::designBounds(*this),
      static_cast<std::int64_t>(QWDrawables::ResizingBehavior::stretch));
}
