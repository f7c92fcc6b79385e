// A one-line text field that, while it is read-only, ends a text too wide for
// it with "…" instead of cutting it off mid-letter; while it is edited it is
// an ordinary line edit showing the whole text. text() is always whole, and
// the ending is worked out again at every paint, so a resize re-elides.
#pragma once

#include <QLineEdit>

namespace ui {

class ElidingLineEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit ElidingLineEdit(QWidget* parent = nullptr);

  // The text as drawn at the field's present width (the whole text while it
  // is edited).
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool elides() const;
  QRect textRect() const;
};

}  // namespace ui
