/*
 * Answers alerts from a queue: expect appends, runModal records each alert and takes the oldest
 * expectation, and pending lists those never taken. One mutex guards both lists.
 */
#include "platform/appkit/testing/ScriptedAlerts.hpp"

#include <gtest/gtest.h>

namespace appkit::testing {

void ScriptedAlerts::expect(std::string messageText, long answer) {
  std::lock_guard lock(mutex_);
  expected_.push_back({std::move(messageText), answer});
}

long ScriptedAlerts::runModal(const Alert& alert) {
  std::lock_guard lock(mutex_);
  shown_.push_back(alert);
  if (expected_.empty()) {
    ADD_FAILURE() << "an alert nobody expected: \"" << alert.messageText << "\" / \""
                  << alert.informativeText << "\"";
    // An unexpected alert fails the test but still gets the first-button answer, so the code under
    // test can go on.
    return kAlertFirstButtonReturn;
  }
  Expectation next = expected_.front();
  expected_.pop_front();
  // A mismatch fails the test, yet the expectation is used up and its answer returned.
  if (next.messageText != alert.messageText) {
    ADD_FAILURE() << "expected the alert \"" << next.messageText << "\", got \""
                  << alert.messageText << "\"";
  }
  return next.answer;
}

std::vector<Alert> ScriptedAlerts::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::vector<std::string> ScriptedAlerts::pending() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& e : expected_) texts.push_back(e.messageText);
  return texts;
}

}  // namespace appkit::testing
