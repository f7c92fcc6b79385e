// Step 1 of the driver guidance: let the driver's kernel module load. Its
// button opens the help page the Info.plist names ("SECURITY_HELP_URL"); a
// second press moves on to the restart step. When the page cannot be opened
// the screen says so and stays on this step.
#pragma once

#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;

namespace Ui {
class TApproveKextViewController;
}

class TApproveKextViewController : public QWidget {
  Q_OBJECT

 public:
  // `arm64`: whether the recovery-mode button is offered.
  explicit TApproveKextViewController(bool arm64, QWidget* parent = nullptr);
  ~TApproveKextViewController() override;

  // A new screen (openned false) for this machine.
  static std::unique_ptr<TApproveKextViewController> fromMainStoryboard();

  void openSecPrefAction();
  void openAppleSiliconConfigAction();
  void closeAction();

  bool openned() const { return openned_; }
  QPushButton* openSecurityPreferenceButton() const;
  QPushButton* appleSiliconConfigBtn() const;
  QLabel* instructionsLabel() const;
  QLabel* openFailedLabel() const;

 private:
  std::unique_ptr<Ui::TApproveKextViewController> ui_;
  bool openned_ = false;
};
