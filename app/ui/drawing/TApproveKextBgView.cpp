/*
 * Paints the allow illustration into a fixed 648 × 420 frame with aspect-fit resizing, once
 * drawing::flipToDesignPoints has set up the painter for this view.
 */
#include "app/ui/drawing/TApproveKextBgView.hpp"

#include <QPainter>

#include "app/ui/drawing/DesignPointsPainter.hpp"
#include "app/ui/drawing/QWDrawables.hpp"

TApproveKextBgView::TApproveKextBgView(QWidget* parent) : QWidget(parent) {}

void TApproveKextBgView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  drawing::flipToDesignPoints(painter, *this);
  QWDrawables::drawTAllowKextWithFrame(
      &painter, QRectF(0, 0, 648, 420),
      static_cast<std::int64_t>(QWDrawables::ResizingBehavior::aspectFit));
}
