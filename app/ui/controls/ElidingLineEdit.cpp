/*
 * A QLineEdit that, when shownText() differs from text(), paints its own panel and elided text
 * instead of the base painting. elides() picks the cases: read-only, unfocused, normal echo.
 * textRect() rebuilds the rectangle the line edit lays its text in, so the manual drawing lines up
 * with the base class's.
 */
#include "app/ui/controls/ElidingLineEdit.hpp"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace ui {

ElidingLineEdit::ElidingLineEdit(QWidget* parent) : QLineEdit(parent) {}

namespace {

// The line edit's own inner margin around its text.
constexpr int kHorizontalMargin = 2;

}  // namespace

// The style's contents rectangle, less textMargins() and a 2-pixel inset on each side, is the area
// the elided text must fit.
QRect ElidingLineEdit::textRect() const {
  QStyleOptionFrame option;
  initStyleOption(&option);
  QRect rect = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
  return rect.marginsRemoved(textMargins()).adjusted(kHorizontalMargin, 0, -kHorizontalMargin, 0);
}

bool ElidingLineEdit::elides() const {
  // Focus ends eliding so the user can scroll and select the whole text. Non-normal echo modes are
  // left to the base class so masked text is never drawn in clear.
  return isReadOnly() && !hasFocus() && echoMode() == QLineEdit::Normal;
}

QString ElidingLineEdit::shownText() const {
  if (!elides()) return text();
  return fontMetrics().elidedText(text(), Qt::ElideRight, textRect().width());
}

void ElidingLineEdit::paintEvent(QPaintEvent* event) {
  const QString shown = shownText();
  // When nothing is cut, the base paint keeps the cursor, selection and placeholder.
  if (shown == text()) {
    QLineEdit::paintEvent(event);
    return;
  }
  QPainter painter(this);
  QStyleOptionFrame option;
  initStyleOption(&option);
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
  // Placed as the line edit places its text: vertically centred by the
  // font's height.
  const QRect rect = textRect();
  const QFontMetrics metrics = fontMetrics();
  // For example, a rect 20 high and a font 15 high give top = y + (20 - 15 + 1) / 2 = y + 3. The
  // baseline then sits ascent below that.
  const int top = rect.y() + (rect.height() - metrics.height() + 1) / 2;
  painter.drawText(QPoint(rect.x(), top + metrics.ascent()), shown);
}

}  // namespace ui
