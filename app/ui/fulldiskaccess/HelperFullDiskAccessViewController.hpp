// The prompt that appears when the helper was refused access to a disk
// ("operation not permitted": a security module such as AppArmor or SELinux,
// or a container, keeps even root from the device). It explains that case
// with a picture and a text, and its grant button opens the help page that
// the Info.plist names (FULL_DISK_ACCESS_HELP_URL; not configured: an alert
// says so). When the Info.plist also names a window to watch
// (FULL_DISK_ACCESS_WINDOW_NAME), the button starts the window watcher, and
// while that window is on screen and its application active an instructions
// panel stays under it.
#pragma once

#include <QWidget>
#include <memory>

#include "app/ui/fulldiskaccess/VLWindowWatcher.hpp"

namespace Ui {
class HelperFullDiskAccessViewController;
}

class VLAuxiliaryInstructionsPanel;

class HelperFullDiskAccessViewController : public QWidget, public VLWindowWatcherDelegate {
  Q_OBJECT

 public:
  explicit HelperFullDiskAccessViewController(QWidget* parent = nullptr);
  ~HelperFullDiskAccessViewController() override;

  // Shows the prompt as an application-modal window, centred on the screen
  // (raised again when it is already shown). Main thread.
  void presentAsModalWindow();

  // The grant button's action.
  void grantAccessAction();

  // The tutorial picture's name for a list of preferred languages:
  // "full_disk_access_zh" for Simplified Chinese first ("zh-Hans", or the
  // POSIX regions zh-CN and zh-SG, any letter case), "full_disk_access_en"
  // otherwise, and for an empty list.
  static const char* tutorialImageName(const std::vector<std::string>& preferredLanguages);
  // The picture shown now.
  const char* shownTutorialImage() const { return shownImage_; }

  VLWindowWatcher& watcher() { return *watcher_; }
  VLAuxiliaryInstructionsPanel* vlInstructions() const override;

  // VLWindowWatcherDelegate
  void watcherDidFindWindow(const WindowInfo& info) override;
  void watcherWindowDidClose() override;
  void watcherWindowDidBecomeInactive() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void closeInstructions();

  std::unique_ptr<Ui::HelperFullDiskAccessViewController> ui_;
  VLWindowWatcher* watcher_ = nullptr;
  std::unique_ptr<VLAuxiliaryInstructionsPanel> vlInstructions_;
  const char* shownImage_ = nullptr;
};
