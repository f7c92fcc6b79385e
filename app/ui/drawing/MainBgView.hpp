// The main window's background: the named colour "bgColor", looked up at every paint; transparent
// when the colour table lacks it. Promotable in .ui files (header "app/ui/drawing/MainBgView.hpp").
#pragma once

#include <QWidget>

class MainBgView : public QWidget {
  Q_OBJECT

 public:
  explicit MainBgView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
