/*
 * Draws a QLabel's text shortened with an ellipsis to the current contents width, computed again
 * at every paint. Zero width hints and an Ignored horizontal policy keep the layout from ever
 * growing to fit the text.
 */
#include "app/ui/controls/ElidingLabel.hpp"

#include <QPainter>
#include <QStyle>

namespace ui {

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent) {
  // Only the horizontal policy is replaced. The vertical one from QLabel stays, so height still
  // follows the font.
  setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
}

// A width of 0 lets the layout shrink the label to nothing. The height stays QLabel's own, so one
// line always fits.
QSize ElidingLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QSize ElidingLabel::sizeHint() const { return {0, QLabel::sizeHint().height()}; }

void ElidingLabel::setElideMode(Qt::TextElideMode mode) {
  elideMode_ = mode;
  update();
}

QString ElidingLabel::shownText() const {
  return fontMetrics().elidedText(text(), elideMode_, contentsRect().width());
}

// The style draws the label instead of QLabel's own painting, so the elided text is shown while
// text() stays whole.
void ElidingLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(),
                        isEnabled(), shownText(), foregroundRole());
}

}  // namespace ui
