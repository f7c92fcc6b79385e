// A text field whose text sits in the vertical middle of its frame, however
// tall the field is, while it is shown, edited and selected. Its horizontal
// alignment is kept; the vertical one is always centred.
#pragma once

#include <QLineEdit>
#include <QRect>

namespace ui {

class VerticalAlignTextFieldCell : public QLineEdit {
  Q_OBJECT

 public:
  explicit VerticalAlignTextFieldCell(QWidget* parent = nullptr);

  // The rectangle of height `textHeight` centred vertically in `titleRect`:
  // the same x and width, y = title y + (title height - text height) * 0.5.
  static QRectF centredRect(QRectF titleRect, double textHeight);

  void setAlignment(Qt::Alignment alignment);
};

}  // namespace ui
