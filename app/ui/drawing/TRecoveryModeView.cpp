/*
 * Every paint is handed to drawing::paintNamedBackground with the colour name "tutorialBGColor".
 */
#include "app/ui/drawing/TRecoveryModeView.hpp"

#include "app/ui/drawing/DesignPointsPainter.hpp"

TRecoveryModeView::TRecoveryModeView(QWidget* parent) : QWidget(parent) {}

void TRecoveryModeView::paintEvent(QPaintEvent* /*event*/) {
  drawing::paintNamedBackground(*this, "tutorialBGColor");
}
