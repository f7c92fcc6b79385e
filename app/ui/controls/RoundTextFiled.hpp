// A read-only text on a small rounded background (corner radius 2) of the
// named colour "labelBgColor"; the disk cell's type field.
#pragma once

#include <QLabel>

namespace ui {

class RoundTextFiled : public QLabel {
  Q_OBJECT

 public:
  explicit RoundTextFiled(QWidget* parent = nullptr);
  explicit RoundTextFiled(const QString& text, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ui
