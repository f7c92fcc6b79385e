// Step 2 of the driver guidance: restart once the module may load. Its only
// way on is back to step 1.
#pragma once

#include <QWidget>
#include <memory>

class QPushButton;

namespace Ui {
class TRestartViewController;
}

class TRestartViewController : public QWidget {
  Q_OBJECT

 public:
  explicit TRestartViewController(QWidget* parent = nullptr);
  ~TRestartViewController() override;

  static std::unique_ptr<TRestartViewController> fromMainStoryboard();

  void previousAction();
  void closeAction();

  QPushButton* previousStepButton() const;

 private:
  std::unique_ptr<Ui::TRestartViewController> ui_;
};
