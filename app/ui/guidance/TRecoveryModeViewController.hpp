// The extra guidance step of machines whose firmware must allow kernel
// modules first, with a QR code leading to the instructions.
#pragma once

#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;

namespace Ui {
class TRecoveryModeViewController;
}

class TRecoveryModeViewController : public QWidget {
  Q_OBJECT

 public:
  explicit TRecoveryModeViewController(QWidget* parent = nullptr);
  ~TRecoveryModeViewController() override;

  static std::unique_ptr<TRecoveryModeViewController> fromMainStoryboard();

  void nextStepAction();
  void closeAction();

  QPushButton* nextStepBtn() const;
  QLabel* qrCodeImageView() const;

 private:
  std::unique_ptr<Ui::TRecoveryModeViewController> ui_;
};
