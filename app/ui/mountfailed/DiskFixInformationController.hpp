// The content of the small popover in which the main screen shows a
// repair's result text. It has no behaviour of its own.
#pragma once

#include <QWidget>
#include <memory>

class QPlainTextEdit;

namespace Ui {
class DiskFixInformationController;
}

class DiskFixInformationController : public QWidget {
  Q_OBJECT

 public:
  explicit DiskFixInformationController(QWidget* parent = nullptr);
  ~DiskFixInformationController() override;

  // The result text (read-only; a checker's report can be long and scrolls).
  QPlainTextEdit* infoMsgTextField() const;

 private:
  std::unique_ptr<Ui::DiskFixInformationController> ui_;
};
