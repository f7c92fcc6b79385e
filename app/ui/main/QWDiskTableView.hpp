// The disk list: one row of height 68 per listed disk, each row a
// QWDiskRowView holding the disk's QWDiskCellView, and 60 more points to
// scroll past the last row. Rows and their cells are
// kept from one reload to the next and filled afresh. Exactly one row is
// selected while there are rows: a click (with Ctrl or not) selects its row
// and nothing deselects it; the selected row's background is drawn selected.
#pragma once

#include <QListWidget>
#include <functional>

class QWDiskCellView;
class QWDiskRowView;

class QWDiskTableView : public QListWidget {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 68;
  // How much taller than its rows the list's scrolled area is: the list
  // scrolls that far past its last row.
  static constexpr int kExtraHeight = 60;

  explicit QWDiskTableView(QWidget* parent = nullptr);

  // Appends a row holding `cell`.
  void appendCell(QWDiskCellView* cell);
  // Keeps the first `rows` rows and their cells for reuse, drops the rows
  // after them and appends rows with cells from `makeCell` up to `rows`.
  void setRowCount(int rows, const std::function<QWDiskCellView*()>& makeCell);
  QWDiskCellView* cellAt(int row) const;
  QWDiskRowView* rowViewAt(int row) const;
  // Marks the row backgrounds after a selection change.
  void syncRowSelection();

 protected:
  void updateGeometries() override;
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override;
};
