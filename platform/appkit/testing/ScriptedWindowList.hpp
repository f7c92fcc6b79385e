// The scripted window list (tests only): while it lives it is the window-list
// source; the test sets the windows on screen, which processes run and which
// one is active.
#pragma once

#include <QRect>
#include <memory>
#include <set>
#include <vector>

#include "platform/appkit/WindowList.hpp"

namespace appkit::testing {

class ScriptedWindowList : public WindowListSource {
 public:
  // Makes and installs a scripted source; uninstalls it when the handle dies.
  class Installed {
   public:
    Installed();
    ~Installed();
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
    ScriptedWindowList* operator->() const { return source_.get(); }
    ScriptedWindowList& operator*() const { return *source_; }

   private:
    std::shared_ptr<ScriptedWindowList> source_;
  };

  // Front to back.
  void setWindows(std::vector<WindowListEntry> windows) { windows_ = std::move(windows); }
  void setRunning(std::int32_t pid, bool running);
  // The active application's process (0: none is).
  void setActivePid(std::int32_t pid) { activePid_ = pid; }
  void setMainDisplayBounds(QRect bounds) { display_ = bounds; }
  // How often the list was read.
  int polls() const { return polls_; }

  std::vector<WindowListEntry> onScreenWindows() override;
  std::optional<bool> isApplicationActive(std::int32_t pid) override;
  QRect mainDisplayBounds() override { return display_; }

 private:
  std::vector<WindowListEntry> windows_;
  std::set<std::int32_t> running_;
  std::int32_t activePid_ = 0;
  QRect display_{0, 0, 1920, 1080};
  int polls_ = 0;
};

}  // namespace appkit::testing
