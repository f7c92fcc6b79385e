// The device details of one disk: twelve labelled rows in a two-column table
// (names on the left, values on the right), the content of a transient
// popover that the main screen opens beside its detail button.
//
// Every show refills the rows from the disk as it is then; a row without a
// value shows "N/A" ("NTFS.Label.NA"). The name column is as wide as its
// widest name as drawn in the table's font (so no translation is clipped),
// plus 8 points.
#pragma once

#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/disks/Disk.hpp"

namespace Ui {
class DeviceDetailTableViewController;
}

namespace appkit {
class Popover;
}

class DeviceDetailTableViewController : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kNameColumn = 0;
  static constexpr int kValueColumn = 1;

  explicit DeviceDetailTableViewController(QWidget* parent = nullptr);
  ~DeviceDetailTableViewController() override;

  // The main screen's inspect action: a new transient popover beside `anchor` (the screen's
  // detail button; none: under the last click or the screen's corner) whose
  // content is a new controller for `disk`. It replaces the one shown before,
  // and its window closes with the application's popover. No disk: nothing
  // is shown and the answer is nullptr.
  static DeviceDetailTableViewController* showInPopover(const app::disks::DiskPtr& disk,
                                                        QWidget* anchor);
  // The popover of the latest show (tests); nullptr before the first.
  static appkit::Popover* currentPopover();

  // The disk to describe; read again at every show.
  void setDisk(app::disks::DiskPtr disk) { disk_ = std::move(disk); }
  const app::disks::DiskPtr& disk() const { return disk_; }

  // Fills the names and values from `disk` (none: every value "N/A"), sizes
  // the name column and reloads the table.
  void updateDeviceInfo(const app::disks::DiskPtr& disk);

  // ---- the table's data source ----
  // The row keys, in the table's order ("Media Name" ... "Mount Point").
  static const std::vector<std::string>& rowKeys();
  int numberOfRows() const { return static_cast<int>(infoKeys_.size()); }
  // The name (name column) or value (value column, "N/A" without one) of
  // `row`; empty for any other column or row.
  QString objectValue(int column, int row) const;

  const std::map<std::string, std::string>& infoValues() const { return infoValues_; }
  const std::map<std::string, std::string>& infoKeyNames() const { return infoKeyNames_; }
  // The name column's width in the table.
  int nameColumnWidth() const;
  // The widest name as the table draws it (without the 8-point gap).
  int widestNameWidth() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void reloadData();

  std::unique_ptr<Ui::DeviceDetailTableViewController> ui_;
  app::disks::DiskPtr disk_;
  std::map<std::string, std::string> infoValues_;
  std::vector<std::string> infoKeys_;
  std::map<std::string, std::string> infoKeyNames_;
};
