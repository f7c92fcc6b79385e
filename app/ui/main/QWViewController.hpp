// The main screen of the popover. For now it shows the application's name
// and a button that opens the status menu; the disk list and the detail
// pane take its place later.
#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class QWViewController;
}

class QWViewController : public QWidget {
  Q_OBJECT

 public:
  explicit QWViewController(QWidget* parent = nullptr);
  ~QWViewController() override;

  // A fresh main screen (what the popover is given).
  static std::unique_ptr<QWidget> make();

 private:
  std::unique_ptr<Ui::QWViewController> ui_;
};
