// The approve-extension guidance screen's background: the allow illustration at its
// design size (648 × 420) in the bottom-left corner of the view, whatever the
// view's size. Promotable in .ui files (header "app/ui/drawing/TApproveKextBgView.hpp").
#pragma once

#include <QWidget>

class TApproveKextBgView : public QWidget {
  Q_OBJECT

 public:
  explicit TApproveKextBgView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
