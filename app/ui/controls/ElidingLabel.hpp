// A one-line label that ends its text with "…" where the text is wider than
// the label, instead of cutting it off mid-letter; text() stays whole. Its
// width never asks the layout for more room: a long name does not widen the
// screen that shows it.
#pragma once

#include <QLabel>

namespace ui {

class ElidingLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidingLabel(QWidget* parent = nullptr);

  // Where the "…" goes: at the end (the default) or in the middle, which
  // keeps the end of a path in sight.
  void setElideMode(Qt::TextElideMode mode);
  Qt::TextElideMode elideMode() const { return elideMode_; }

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;
  // The text as drawn at the label's present width.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::TextElideMode elideMode_ = Qt::ElideRight;
};

}  // namespace ui
