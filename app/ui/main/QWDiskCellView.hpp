// The cell of one row of the disk list: the volume's name (editable while it
// is renamed), its size and free space, its type, a drawn usage bar, a label
// for an unmounted volume, and the row's own actions, eject and rename.
//
// The list reuses its cells as disks come and go. Results are shown even
// when the cell was dropped or given another disk while the request ran:
// they go to the main queue without needing the cell, and only touch it
// while it still shows the disk they belong to.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "app/disks/Disk.hpp"

namespace Ui {
class QWDiskCellView;
}
namespace app::disks {
class DiskController;
class DiskResult;
}  // namespace app::disks

class QWDiskCellView : public QWidget {
  Q_OBJECT

 public:
  explicit QWDiskCellView(std::shared_ptr<app::disks::DiskController> controller,
                          QWidget* parent = nullptr);
  ~QWDiskCellView() override;

  // Fills the cell for `disk`; `busy` when an operation on it runs. A disk
  // whose eject runs shows the spinner in whichever cell shows it; a cell
  // filled again for the same disk keeps an edit in progress.
  void configure(const app::disks::DiskPtr& disk, bool busy = false);
  const app::disks::DiskPtr& disk() const { return disk_; }
  double fractionUsed() const { return fractionUsed_; }

  // The row actions.
  void actionEject();
  void actionRenameVolume();
  // Ends editing: sends the trimmed name unless it is unchanged, empty or
  // too long for the file system (refused with an alert).
  void controlTextDidEndEditing();
  // Ends editing without sending anything, showing the name as it was.
  void cancelEditing();
  bool isEditing() const;

  // The longest label the file system of `disk` takes, in the units it
  // counts (UTF-16 code units or bytes); none when it is not known.
  struct LabelLimit {
    std::size_t maximum;
    bool countsBytes;
  };
  static std::optional<LabelLimit> labelLimit(const app::disks::Disk& disk);
  static std::size_t labelLength(const QString& name, const LabelLimit& limit);
  // The file system of `disk` by blkid's name, for the label tool's rules
  // (platform/core/VolumeLabel.hpp); none when it is not known.
  static std::optional<std::string> labelFileSystem(const app::disks::Disk& disk);

  // The widgets, for the screen's layout and for tests.
  Ui::QWDiskCellView& widgets() const { return *ui_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static void showEjectResult(QPointer<QWDiskCellView> cell, const app::disks::DiskPtr& disk,
                              const app::disks::DiskResult& result);
  static void showRenameFailure(QPointer<QWDiskCellView> cell, const app::disks::DiskPtr& disk,
                                const app::disks::DiskResult& result);
  // The spinner in place of the eject button while an eject runs.
  void showEjecting(bool ejecting);
  void showName(const QString& name);
  void restoreName();

  std::unique_ptr<Ui::QWDiskCellView> ui_;
  std::shared_ptr<app::disks::DiskController> controller_;
  app::disks::DiskPtr disk_;
  double fractionUsed_ = 0.5;
  bool editing_ = false;
  bool ejecting_ = false;  // the spinner shows
};
