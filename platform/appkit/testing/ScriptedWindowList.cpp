/*
 * Serves scripted answers. An Installed handle makes one source, sets it as the global one for its
 * lifetime, and then restores the desktop's.
 */
#include "platform/appkit/testing/ScriptedWindowList.hpp"

namespace appkit::testing {

ScriptedWindowList::Installed::Installed() : source_(std::make_shared<ScriptedWindowList>()) {
  setWindowListSource(source_);
}

ScriptedWindowList::Installed::~Installed() { setWindowListSource(nullptr); }

void ScriptedWindowList::setRunning(std::int32_t pid, bool running) {
  if (running) {
    running_.insert(pid);
  } else {
    running_.erase(pid);
  }
}

std::vector<WindowListEntry> ScriptedWindowList::onScreenWindows() {
  ++polls_;
  return windows_;
}

std::optional<bool> ScriptedWindowList::isApplicationActive(std::int32_t pid) {
  // A pid never marked running gets no answer, as for a process with no application.
  if (!running_.count(pid)) return std::nullopt;
  return pid == activePid_;
}

}  // namespace appkit::testing
