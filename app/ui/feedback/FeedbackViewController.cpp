/*
 * Runs the feedback window. The send button and Return in the e-mail field both lead to
 * sendFeedback. sendFeedback checks the address and the service URL, then posts the form header
 * and the diagnostic log as JSON. sending_ and the disabled button block a second send until
 * handleFeedbackResponse runs. That handler accepts only a 2xx reply with the integer code 0: then
 * it shows green and closes the window later. Any other reply shows red. Both the request callback
 * and the deferred close hold a QPointer, so a form destroyed meanwhile is left alone.
 */
#include "app/ui/feedback/FeedbackViewController.hpp"

#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <regex>

#include "app/console/Console.hpp"
#include "app/disks/Diagnostics.hpp"
#include "app/ui/controls/Localizable.hpp"
#include "app/ui/shell/ApplicationShell.hpp"
#include "app/ui/utils/QWUtils.hpp"
#include "app/ui/utils/ServiceSettings.hpp"
#include "platform/appkit/NamedColor.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "ui_FeedbackViewController.h"

namespace {

QString localized(const char* key) {
  auto bundle = platform::foundation::Bundle::mainBundle();
  // Without a main bundle, the key itself is shown as the text.
  return QString::fromStdString(bundle ? bundle->localizedString(key) : std::string(key));
}

}  // namespace

FeedbackViewController::FeedbackViewController(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::FeedbackViewController>()) {
  ui_->setupUi(this);
  ui::applyLocKeys(this);
  setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint |
                 Qt::CustomizeWindowHint);
  // The window is at least 420 × 190, and larger if the layout's size hint asks for more.
  setFixedSize(sizeHint().expandedTo(QSize(420, 190)));
  ui_->emailTextField->setPlaceholderText(localized("Alert.Feedback.Email.Placeholder"));
  // The background is replaced only when the named colour exists; otherwise the default window
  // colour stays.
  if (auto background = appkit::namedColor("tutorialBGColor")) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, *background);
    setPalette(palette);
    setAutoFillBackground(true);
  }
  connect(ui_->sendButton, &QPushButton::clicked, this, [this] { sendLog(); });
  // Cancel (and Escape, below) close the form without sending anything.
  connect(ui_->cancelButton, &QPushButton::clicked, this, [this] { close(); });
  connect(ui_->emailTextField, &QLineEdit::returnPressed, this, [this] { sendLog(); });
}

FeedbackViewController::~FeedbackViewController() = default;

FeedbackViewController& FeedbackViewController::shared() {
  // The QPointer becomes null if the window is deleted, so the next call builds a fresh form.
  static QPointer<FeedbackViewController> form;
  if (!form) form = new FeedbackViewController();
  return *form;
}

void FeedbackViewController::show() {
  // The window is centred only when it is not yet visible, so a window already open keeps its
  // place.
  if (!isVisible()) {
    if (auto* screen = QGuiApplication::primaryScreen()) {
      move(screen->availableGeometry().center() - rect().center());
    }
  }
  QWidget::show();
  raise();
  activateWindow();
  ui_->msgTextField->clear();
  ui::closePopover();
}

void FeedbackViewController::keyPressEvent(QKeyEvent* event) {
  // Only a bare Escape closes the form; Escape with modifiers goes on to the base handler.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void FeedbackViewController::sendLog() { sendFeedback(); }

bool FeedbackViewController::isValidEmail(const std::string& text) {
  static const std::regex pattern("[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}");
  return std::regex_match(text, pattern);
}

std::string FeedbackViewController::requestUrl() {
  auto host = service_settings::host(service_settings::kFeedbackHost);
  return host ? "https://" + *host + "/homepage/feedback" : std::string();
}

void FeedbackViewController::sendFeedback() {
  // While a request is in flight, further clicks and Return presses do nothing.
  if (sending_) return;
  // The old status is cleared first, so only the outcome of this attempt is shown.
  ui_->msgTextField->clear();
  const std::string content =
      QWUtils::feedbackFormHeader() + app::disks::diagnostics::diagnosticLog();
  const std::string address = ui_->emailTextField->text().toStdString();
  if (!isValidEmail(address)) {
    showStatus("colorRed", "Alert.Feedback.Email.Error");
    return;
  }
  const std::string url = requestUrl();
  if (url.empty()) {
    app::console::debugLine("feedback: no feedback service is configured");
    showStatus("colorRed", "Alert.Feedback.NotConfigured");
    return;
  }
  const nlohmann::json body = {
      {"name", ""}, {"title", "Feedback of Vantrel"}, {"content", content}, {"email", address}};
  // The flag is set only after every check has passed, so the early returns leave the button
  // enabled.
  sending_ = true;
  ui_->sendButton->setEnabled(false);
  QPointer<FeedbackViewController> self(this);
  platform::http::Session::shared()->postJson(url, body,
                                              [self](const platform::http::JsonResponse& response) {
                                                // If the form has been destroyed by the time the
                                                // reply arrives, the reply is dropped.
                                                if (self) self->handleFeedbackResponse(response);
                                              });
}

void FeedbackViewController::handleFeedbackResponse(const platform::http::JsonResponse& response) {
  // The button is enabled again for every reply, before the reply is judged.
  sending_ = false;
  ui_->sendButton->setEnabled(true);
  // A 200 reply with {"code":1} is rejected, and so is {"code":0.0}, because a floating value is
  // not a number_integer.
  const bool accepted = response.statusCode >= 200 && response.statusCode < 300 &&
                        response.result.ok() && response.result.value().is_object() &&
                        response.result.value().contains("code") &&
                        response.result.value()["code"].is_number_integer() &&
                        response.result.value()["code"].get<long long>() == 0;
  if (!accepted) {
    showStatus("colorRed", "Alert.Feedback.Email.Failed");
    return;
  }
  showStatus("colorGreen", "Alert.Feedback.Email.Succeed");
  QPointer<FeedbackViewController> self(this);
  // Closing happens on a later turn of the main queue, and is skipped if the form is gone by then.
  platform::dispatch::mainQueue()->async([self] {
    if (self) self->close();
  });
}

void FeedbackViewController::showStatus(const char* colorName, const char* key) {
  QPalette palette = ui_->msgTextField->palette();
  // A colour missing from the table falls back to black.
  palette.setColor(QPalette::WindowText, appkit::namedColor(colorName).value_or(Qt::black));
  ui_->msgTextField->setPalette(palette);
  ui_->msgTextField->setText(localized(key));
}

QString FeedbackViewController::statusText() const { return ui_->msgTextField->text(); }
QColor FeedbackViewController::statusColor() const {
  return ui_->msgTextField->palette().color(QPalette::WindowText);
}
QString FeedbackViewController::email() const { return ui_->emailTextField->text(); }
void FeedbackViewController::setEmail(const QString& email) { ui_->emailTextField->setText(email); }
