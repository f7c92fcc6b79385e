#include "platform/appkit/Alert.hpp"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <mutex>

namespace appkit {
namespace {

std::mutex gMutex;
std::shared_ptr<AlertPresenter> gPresenter;

QMessageBox::Icon iconFor(AlertStyle style) {
  switch (style) {
    case AlertStyle::Informational:
      return QMessageBox::Information;
    case AlertStyle::Critical:
      return QMessageBox::Critical;
    case AlertStyle::Warning:
      break;
  }
  return QMessageBox::Warning;
}

}  // namespace

long Alert::runModal() const { return alertPresenter()->runModal(*this); }

std::shared_ptr<AlertPresenter> alertPresenter() {
  std::lock_guard lock(gMutex);
  if (!gPresenter) gPresenter = std::make_shared<MessageBoxPresenter>();
  return gPresenter;
}

void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter) {
  std::lock_guard lock(gMutex);
  gPresenter = std::move(presenter);
}

long MessageBoxPresenter::runModal(const Alert& alert) {
  QMessageBox box;
  box.setIcon(iconFor(alert.style));
  box.setText(QString::fromStdString(alert.messageText));
  box.setInformativeText(QString::fromStdString(alert.informativeText));
  if (!alert.detailedText.empty()) box.setDetailedText(QString::fromStdString(alert.detailedText));
  std::vector<std::string> titles = alert.buttons;
  if (titles.empty()) titles.push_back("OK");
  // Escape presses the cancelling button (the second unless the alert names
  // another); an alert of one button has none unless it names that one.
  const bool named = alert.cancelButton && *alert.cancelButton < titles.size();
  const bool hasCancel = named || titles.size() > 1;
  const std::size_t cancel = named ? *alert.cancelButton : hasCancel ? 1 : 0;
  std::vector<QPushButton*> buttons;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
    buttons.push_back(box.addButton(QString::fromStdString(titles[i]), role));
  }
  // Return presses the default button (the first unless the alert names
  // another).
  box.setDefaultButton(buttons[alert.defaultButton < buttons.size() ? alert.defaultButton : 0]);
  if (hasCancel) box.setEscapeButton(buttons[cancel]);
  box.exec();
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) return kAlertFirstButtonReturn + static_cast<long>(i);
  }
  // Closed without a button: the cancelling answer when there is one.
  return kAlertFirstButtonReturn + static_cast<long>(cancel);
}

}  // namespace appkit
