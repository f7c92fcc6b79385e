/*
 * Installs an opener that records each URL and answers `accept`; the destructor restores
 * QDesktopServices.
 */
#include "platform/appkit/testing/UrlRecorder.hpp"

#include "platform/appkit/Workspace.hpp"

namespace appkit::testing {

UrlRecorder::UrlRecorder(bool accept) : state_(std::make_shared<State>()) {
  // The lambda holds its own share of the state, so the state lives as long as the installed
  // opener.
  setUrlOpener([state = state_, accept](const std::string& url) {
    std::lock_guard lock(state->mutex);
    state->urls.push_back(url);
    return accept;
  });
}

UrlRecorder::~UrlRecorder() { setUrlOpener({}); }

std::vector<std::string> UrlRecorder::urls() const {
  std::lock_guard lock(state_->mutex);
  return state_->urls;
}

}  // namespace appkit::testing
