// Watches the on-screen window list for one window (by size, title or
// application name; a title also matches with a browser's name after it) and tells its delegate
// when the window comes on screen, when it closes and when its application is no longer active;
// while the window stays, the delegate's instructions panel follows it when it moves.
//
// One poll (checkWindow) every timerUpdateInterval seconds while started.
// Unlike a watcher that carries its state over between runs, start() forgets
// the window seen before, so a window still on screen is announced again and
// its panel comes back after the panel was closed for inactivity.
#pragma once

#include <QObject>
#include <QSize>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/fulldiskaccess/WindowInfo.hpp"

class QTimer;
class VLAuxiliaryInstructionsPanel;

class VLWindowWatcherDelegate {
 public:
  virtual ~VLWindowWatcherDelegate() = default;
  virtual void watcherDidFindWindow(const WindowInfo& info) = 0;
  virtual void watcherWindowDidClose() = 0;
  virtual void watcherWindowDidBecomeInactive() = 0;
  // The panel that follows the window; none while there is none.
  virtual VLAuxiliaryInstructionsPanel* vlInstructions() const = 0;
};

class VLWindowWatcher : public QObject {
  Q_OBJECT

 public:
  VLWindowWatcher(std::vector<QSize> windowSizes, std::optional<std::string> windowOwnerName,
                  std::optional<std::string> windowName, QObject* parent = nullptr);
  ~VLWindowWatcher() override;

  // The delegate must outlive the watcher's polls (the prompt owns both).
  void setDelegate(VLWindowWatcherDelegate* delegate) { delegate_ = delegate; }
  VLWindowWatcherDelegate* delegate() const { return delegate_; }

  // Replaces a running timer with a new one and forgets the window seen before.
  void start();
  // Invalidates the timer (when set).
  void stop();
  bool isRunning() const;

  // One poll.
  void checkWindow();
  // The first window of the list, front to back, whose size equals one of
  // `sizes`, or whose title names `windowName` (titleNames), or whose
  // application name equals `ownerName` (each only when set); none without a
  // match or a source.
  static std::optional<WindowInfo> findWindow(const std::vector<QSize>& sizes,
                                              const std::optional<std::string>& windowName,
                                              const std::optional<std::string>& ownerName);

  // Whether a window titled `title` shows the page or window `name`: the
  // title is the name, or the name followed by a separator (" - ", " — ",
  // " – ", " | ", " · ") and more, as a browser titles a page with its own
  // name after it ("Page — Mozilla Firefox", "Page - Chromium").
  static bool titleNames(std::string_view title, std::string_view name);

  const std::vector<QSize>& windowSizes() const { return windowSizes_; }
  const std::optional<std::string>& windowOwnerName() const { return windowOwnerName_; }
  const std::optional<std::string>& windowName() const { return windowName_; }
  bool onScreen() const { return onScreen_; }
  const std::optional<WindowInfo>& windowInfo() const { return windowInfo_; }

  bool stopWatchOnFirstDisappear = true;
  double timerUpdateInterval = 0.02;  // seconds

 private:
  std::vector<QSize> windowSizes_;
  std::optional<std::string> windowOwnerName_;
  std::optional<std::string> windowName_;
  QTimer* timer_ = nullptr;
  VLWindowWatcherDelegate* delegate_ = nullptr;
  bool onScreen_ = false;
  std::optional<WindowInfo> windowInfo_;
};
