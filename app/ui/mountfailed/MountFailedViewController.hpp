// The window shown when an NTFS volume cannot be mounted: it names the
// volume, explains the failure and offers a repair (handed to the main
// screen), the instructions page and feedback. One window for the whole
// application, reused for every failure; it stays on top, has a fixed size
// and no visible title.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "app/disks/Disk.hpp"

class QLabel;
class QPushButton;

namespace Ui {
class MountFailedViewController;
}

class MountFailedViewController : public QWidget {
  Q_OBJECT

 public:
  explicit MountFailedViewController(QWidget* parent = nullptr);
  ~MountFailedViewController() override;

  // The one window, made on first use (main thread).
  static MountFailedViewController& shared();

  // Shows (or, when open, refreshes) the window for `disk`, counts the
  // opening and closes the popover.
  void show(const std::string& title, const std::string& message, const std::string& source,
            const app::disks::DiskPtr& disk);

  void repairDiskAction();
  void checkInstructionsAction();
  void feedbackAction();

  const std::optional<std::string>& source() const { return source_; }
  const std::optional<std::string>& mediaBSDName() const { return mediaBSDName_; }
  QLabel* proDownloadTitle() const;
  QLabel* proDownloadMsg() const;
  QPushButton* fixBtn() const;
  QPushButton* checkInstructionsButton() const;
  QPushButton* feedbackBtn() const;

 private:
  std::unique_ptr<Ui::MountFailedViewController> ui_;
  std::optional<std::string> source_;
  std::optional<std::string> mediaBSDName_;
};
