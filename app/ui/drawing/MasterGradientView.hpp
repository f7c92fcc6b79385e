// The main window's master pane background, stretched over the view.
// Promotable in .ui files (header "app/ui/drawing/MasterGradientView.hpp").
#pragma once

#include <QWidget>

class MasterGradientView : public QWidget {
  Q_OBJECT

 public:
  explicit MasterGradientView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
