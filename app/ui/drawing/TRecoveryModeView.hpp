// The recovery-mode guidance screen's background: the named colour "tutorialBGColor", looked up at
// every paint; transparent when the colour table lacks it. Promotable in .ui files (header
// "app/ui/drawing/TRecoveryModeView.hpp").
#pragma once

#include <QWidget>

class TRecoveryModeView : public QWidget {
  Q_OBJECT

 public:
  explicit TRecoveryModeView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
