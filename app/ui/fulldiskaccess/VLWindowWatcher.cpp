/*
 * Polls the on-screen window list on a QTimer for one window matched by size, title or application
 * name, and turns what it sees into delegate calls. It reports the window's first sighting, its
 * application no longer being active, and its disappearance, and it moves the delegate's panel
 * itself when the frame changes. onScreen_ and windowInfo_ carry state from one poll to the next;
 * start() clears them, and a poll can stop the watcher itself when stopWatchOnFirstDisappear is
 * set.
 */
#include "app/ui/fulldiskaccess/VLWindowWatcher.hpp"

#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/ui/fulldiskaccess/VLAuxiliaryInstructionsPanel.hpp"
#include "platform/appkit/WindowList.hpp"

VLWindowWatcher::VLWindowWatcher(std::vector<QSize> windowSizes,
                                 std::optional<std::string> windowOwnerName,
                                 std::optional<std::string> windowName, QObject* parent)
    : QObject(parent),
      windowSizes_(std::move(windowSizes)),
      windowOwnerName_(std::move(windowOwnerName)),
      windowName_(std::move(windowName)) {}

VLWindowWatcher::~VLWindowWatcher() = default;

void VLWindowWatcher::start() {
  stop();
  onScreen_ = false;
  windowInfo_.reset();
  timer_ = new QTimer(this);
  // The interval is rounded to whole milliseconds with a floor of 1: the default 0.02 s gives 20
  // ms, and 0 or a negative value gives 1 ms.
  timer_->setInterval(std::max(1, static_cast<int>(std::lround(timerUpdateInterval * 1000))));
  connect(timer_, &QTimer::timeout, this, &VLWindowWatcher::checkWindow);
  timer_->start();
}

void VLWindowWatcher::stop() {
  if (!timer_) return;
  timer_->stop();
  // deleteLater rather than delete, because stop() can run from inside the timer's own timeout
  // through checkWindow.
  timer_->deleteLater();
  timer_ = nullptr;
}

bool VLWindowWatcher::isRunning() const { return timer_ && timer_->isActive(); }

bool VLWindowWatcher::titleNames(std::string_view title, std::string_view name) {
  // An empty name never matches. With name "Help", the title "Help - Chromium" leaves " -
  // Chromium", which matches; "Helpdesk" leaves "desk", which does not.
  if (name.empty() || !title.starts_with(name)) return false;
  const std::string_view rest = title.substr(name.size());
  if (rest.empty()) return true;
  // What browsers put between a page's title and their own name.
  constexpr std::string_view kSeparators[] = {" - ", " \u2014 ", " \u2013 ", " | ", " \u00b7 "};
  return std::any_of(std::begin(kSeparators), std::end(kSeparators),
                     [&](std::string_view separator) { return rest.starts_with(separator); });
}

std::optional<WindowInfo> VLWindowWatcher::findWindow(const std::vector<QSize>& sizes,
                                                      const std::optional<std::string>& windowName,
                                                      const std::optional<std::string>& ownerName) {
  auto source = appkit::windowListSource();
  if (!source) return std::nullopt;
  const QRect display = source->mainDisplayBounds();
  for (const auto& entry : source->onScreenWindows()) {
    WindowInfo info(entry, display);
    // Width and height must equal a listed size exactly, and any one of the three criteria is
    // enough. The first match in list order wins.
    const bool sizeMatches = std::any_of(sizes.begin(), sizes.end(), [&](const QSize& size) {
      return info.frame.width() == size.width() && info.frame.height() == size.height();
    });
    if (sizeMatches || (windowName && titleNames(info.windowName, *windowName)) ||
        (ownerName && info.ownerName == *ownerName)) {
      return info;
    }
  }
  return std::nullopt;
}

void VLWindowWatcher::checkWindow() {
  auto found = findWindow(windowSizes_, windowName_, windowOwnerName_);
  if (found) {
    if (!onScreen_) {
      onScreen_ = true;
      windowInfo_ = found;
      // The delegate hears of the window once per appearance; later polls that find it again do
      // not repeat the call.
      if (delegate_) delegate_->watcherDidFindWindow(*found);
    } else if (windowInfo_ && found->frame != windowInfo_->frame) {
      // The panel follows the window; the latest frame is kept, so a window
      // moved back to its first place takes the panel back with it.
      if (auto* panel = delegate_ ? delegate_->vlInstructions() : nullptr) {
        panel->setFrame(VLAuxiliaryInstructionsPanel::frameBelow(found->frame),
                        found->mainDisplayBounds);
      }
      windowInfo_ = found;
    }
    // Activity is checked on every poll while the window is found, so the inactive call can repeat
    // from one poll to the next. An unknown state (empty optional) or a missing source is ignored.
    if (auto source = appkit::windowListSource()) {
      auto active = source->isApplicationActive(found->ownerPid);
      if (active && !*active && delegate_) delegate_->watcherWindowDidBecomeInactive();
    }
    return;
  }
  // No window now and none before: nothing to report.
  if (!onScreen_) return;
  onScreen_ = false;
  windowInfo_.reset();
  // The watcher stops before the delegate is told, so a start() made inside watcherWindowDidClose
  // keeps its new timer.
  if (stopWatchOnFirstDisappear) stop();
  if (delegate_) delegate_->watcherWindowDidClose();
}
