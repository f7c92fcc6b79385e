// The scripted twin of the alert presenter (tests only): each alert a test
// expects is matched by its message text and answered with the scripted
// return; an alert nobody expected fails the running test.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/appkit/Alert.hpp"

namespace appkit::testing {

class ScriptedAlerts : public AlertPresenter {
 public:
  // The next alert must carry `messageText`; it is answered with `answer`.
  void expect(std::string messageText, long answer = kAlertFirstButtonReturn);
  long runModal(const Alert& alert) override;

  std::vector<Alert> shown() const;
  // Expected alerts that never came.
  std::vector<std::string> pending() const;

 private:
  struct Expectation {
    std::string messageText;
    long answer;
  };
  mutable std::mutex mutex_;
  std::deque<Expectation> expected_;
  std::vector<Alert> shown_;
};

}  // namespace appkit::testing
