// The URL recorder (tests only): while it lives, URLs that openURL hands to
// the desktop are recorded instead of opened.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace appkit::testing {

class UrlRecorder {
 public:
  // `accept` is what the desktop answers.
  explicit UrlRecorder(bool accept = true);
  ~UrlRecorder();
  UrlRecorder(const UrlRecorder&) = delete;
  UrlRecorder& operator=(const UrlRecorder&) = delete;
  std::vector<std::string> urls() const;

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> urls;
  };
  std::shared_ptr<State> state_;
};

}  // namespace appkit::testing
