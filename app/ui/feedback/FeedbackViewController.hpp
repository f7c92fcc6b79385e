// The feedback form: an e-mail field, a status line and a send button that
// posts the diagnostic log as JSON to the feedback service named by the
// Info.plist ("FEEDBACK_ENDPOINT_HOST"). One form for the whole application.
//
// A send succeeds only on a 2xx reply whose body is a JSON object with the
// integer "code" 0; then the status line turns green and the window closes.
// Every failure (no service configured, no connection, another status, a body
// that is no such object) leaves the window open with the red failure text
// and the typed address. The send button is disabled while a request runs.
// Cancel, Escape and the window's close button close the form without
// sending.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "platform/http/Session.hpp"

namespace Ui {
class FeedbackViewController;
}

class FeedbackViewController : public QWidget {
  Q_OBJECT

 public:
  explicit FeedbackViewController(QWidget* parent = nullptr);
  ~FeedbackViewController() override;

  // The one form, made on first use (main thread).
  static FeedbackViewController& shared();

  // Shows the form (a window already shown is raised, never doubled), clears
  // the status line and closes the popover.
  void show();
  // The send button's action.
  void sendLog();

  // The whole text must match [A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}.
  static bool isValidEmail(const std::string& text);
  // The service's URL; empty when no feedback host is configured.
  static std::string requestUrl();

  // What the form shows (tests read it back).
  QString statusText() const;
  QColor statusColor() const;
  QString email() const;
  void setEmail(const QString& email);
  bool isSending() const { return sending_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void sendFeedback();
  void handleFeedbackResponse(const platform::http::JsonResponse& response);
  void showStatus(const char* colorName, const char* key);

  std::unique_ptr<Ui::FeedbackViewController> ui_;
  bool sending_ = false;
};
