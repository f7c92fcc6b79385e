// A small window about other file-system drivers installed on the machine:
// its opener gives the message and the drivers' paths; it can show those
// files in the file manager (through the helper) and quit the application.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace Ui {
class ExtensionCompatibilityCheckViewController;
}

class ExtensionCompatibilityCheckViewController : public QWidget {
  Q_OBJECT

 public:
  explicit ExtensionCompatibilityCheckViewController(QWidget* parent = nullptr);
  ~ExtensionCompatibilityCheckViewController() override;

  // Set both before the view loads (viewDidLoad).
  std::optional<std::string> centerText;
  std::vector<std::string> list;

  // Shows centerText (none: an empty text) and clears the window title.
  void viewDidLoad();
  // Has the helper show `list` in the file manager; no reply awaited.
  void revealFileAction();
  // Closes the window and ends the application with status 72.
  void getItAction();

  QLabel* centerTextField() const;

 private:
  std::unique_ptr<Ui::ExtensionCompatibilityCheckViewController> ui_;
};
