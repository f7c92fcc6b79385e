/*
 * Keeps a QLineEdit's text vertically centred by forcing AlignVCenter into every alignment set
 * through this class. It also offers the arithmetic for centring a text rectangle.
 */
#include "app/ui/controls/VerticalAlignTextFieldCell.hpp"

namespace ui {

VerticalAlignTextFieldCell::VerticalAlignTextFieldCell(QWidget* parent) : QLineEdit(parent) {
  // Passing the current alignment through this class's setAlignment forces AlignVCenter from the
  // start.
  setAlignment(alignment());
}

QRectF VerticalAlignTextFieldCell::centredRect(QRectF titleRect, double textHeight) {
  // For example, y 10, height 30 and text height 14 give y = 10 + (30 - 14) * 0.5 = 18.
  return QRectF(titleRect.x(), titleRect.y() + (titleRect.height() - textHeight) * 0.5,
                titleRect.width(), textHeight);
}

void VerticalAlignTextFieldCell::setAlignment(Qt::Alignment alignment) {
  // The horizontal bits are kept, and any vertical flag is replaced by AlignVCenter.
  QLineEdit::setAlignment((alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
}

}  // namespace ui
