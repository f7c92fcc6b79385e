// The restart guidance screen's background: the restart illustration at its
// design size (648 × 420) in the bottom-left corner of the view, whatever the
// view's size. Promotable in .ui files (header "app/ui/drawing/TRestartView.hpp").
#pragma once

#include <QWidget>

class TRestartView : public QWidget {
  Q_OBJECT

 public:
  explicit TRestartView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
