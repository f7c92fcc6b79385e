/*
 * Fills the whole widget with "bgColor" on every paint, or leaves it unpainted.
 */
#include "app/ui/drawing/MainBgView.hpp"

#include "app/ui/drawing/DesignPointsPainter.hpp"

MainBgView::MainBgView(QWidget* parent) : QWidget(parent) {}

void MainBgView::paintEvent(QPaintEvent* /*event*/) {
  drawing::paintNamedBackground(*this, "bgColor");
}
