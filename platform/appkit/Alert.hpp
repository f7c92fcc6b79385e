// The stand-in for NSAlert: a modal message with up to a few buttons whose
// answer is 1000 for the first button, 1001 for the second and so on. The
// application presents alerts with QMessageBox; tests install a scripted
// presenter (platform_appkit_testing).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace appkit {

enum class AlertStyle { Warning = 0, Informational = 1, Critical = 2 };

constexpr long kAlertFirstButtonReturn = 1000;
constexpr long kAlertSecondButtonReturn = 1001;
constexpr long kAlertThirdButtonReturn = 1002;

struct Alert {
  Alert() = default;
  Alert(AlertStyle alertStyle, std::string message, std::string informative = {},
        std::vector<std::string> buttonTitles = {})
      : style(alertStyle),
        messageText(std::move(message)),
        informativeText(std::move(informative)),
        buttons(std::move(buttonTitles)) {}

  AlertStyle style = AlertStyle::Warning;
  std::string messageText;
  std::string informativeText;
  std::vector<std::string> buttons;  // none shows one "OK" button
  // The index of the button that Escape presses, which is also the answer
  // when the alert is closed without a button; none: the second button when
  // there are two or more.
  std::optional<std::size_t> cancelButton;
  // The button that Return and Enter press: the first unless said otherwise
  // (a destructive confirmation makes its cancelling button the default).
  std::size_t defaultButton = 0;
  // What the message box keeps behind its "Show Details…" button (a tool's
  // own output, say); none when empty.
  std::string detailedText;

  // runModal through the installed presenter.
  long runModal() const;
};

class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;
  // Shows `alert` modally and answers 1000 + the index of the button chosen.
  virtual long runModal(const Alert& alert) = 0;
};

// The presenter that runModal uses: QMessageBox unless one was installed.
std::shared_ptr<AlertPresenter> alertPresenter();
// Installs a presenter; nullptr puts the QMessageBox one back.
void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter);

// Shows alerts with QMessageBox (main thread).
class MessageBoxPresenter : public AlertPresenter {
 public:
  long runModal(const Alert& alert) override;
};

}  // namespace appkit
