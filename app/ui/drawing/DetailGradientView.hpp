// The main window's detail pane background with its space-usage bar,
// stretched over the view. Promotable in .ui files (header
// "app/ui/drawing/DetailGradientView.hpp").
#pragma once

#include <QWidget>

class DetailGradientView : public QWidget {
  Q_OBJECT

 public:
  explicit DetailGradientView(QWidget* parent = nullptr);

  // The used fraction of the volume shown; the owner sets it and then calls
  // update(). The bar's track shows above 0, its used part above 0.01. A new
  // pane shows no bar until its owner knows the volume.
  double fractionUsed = 0;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
