/*
 * Paints a list row's background from its selected flag, which setSelected stores before asking
 * for a repaint.
 */
#include "app/ui/main/QWDiskRowView.hpp"

#include <QPainter>

#include "app/ui/drawing/DesignPointsPainter.hpp"
#include "app/ui/drawing/QWDrawables.hpp"

QWDiskRowView::QWDiskRowView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_StyledBackground, false);
}

void QWDiskRowView::setSelected(bool selected) {
  selected_ = selected;
  update();
}

void QWDiskRowView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // After the flip, drawing is in design points within designBounds; the selected flag alone picks
  // which gradient fills them.
  drawing::flipToDesignPoints(painter, *this);
  const QRectF bounds = drawing::designBounds(*this);
  const auto stretch = static_cast<std::int64_t>(QWDrawables::ResizingBehavior::stretch);
  if (selected_) {
    QWDrawables::drawDiskSelectedGradientBgWithFrame(&painter, bounds, stretch);
  } else {
    QWDrawables::drawDiskMountedGradientBgWithFrame(&painter, bounds, stretch);
  }
}
