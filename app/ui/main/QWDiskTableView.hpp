// The disk list: one row of height 68 per listed disk, each row a
// QWDiskRowView holding the disk's QWDiskCellView. Single selection; the
// selected row's background is drawn selected.
#pragma once

#include <QListWidget>

class QWDiskCellView;
class QWDiskRowView;

class QWDiskTableView : public QListWidget {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 68;

  explicit QWDiskTableView(QWidget* parent = nullptr);

  // Appends a row holding `cell`.
  void appendCell(QWDiskCellView* cell);
  QWDiskCellView* cellAt(int row) const;
  QWDiskRowView* rowViewAt(int row) const;
  // Marks the row backgrounds after a selection change.
  void syncRowSelection();
};
