#include "app/ui/main/QWDiskTableView.hpp"

#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/main/QWDiskCellView.hpp"
#include "app/ui/main/QWDiskRowView.hpp"

namespace {

// Rows are drawn by their own widgets (QWDiskRowView and its cell): the view
// paints nothing under them, not even the selection.
class RowsDrawThemselves : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}
};

}  // namespace

QWDiskTableView::QWDiskTableView(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setSpacing(0);
  setFocusPolicy(Qt::NoFocus);
  setItemDelegate(new RowsDrawThemselves(this));
  // The list's gradient shows through. A palette, not a style sheet: a
  // style sheet here would be worked through again for every widget of
  // every row added.
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  QPalette transparent = palette();
  transparent.setColor(QPalette::Base, Qt::transparent);
  transparent.setColor(QPalette::Window, Qt::transparent);
  setPalette(transparent);
  connect(this, &QListWidget::itemSelectionChanged, this, &QWDiskTableView::syncRowSelection);
}

void QWDiskTableView::appendCell(QWDiskCellView* cell) {
  auto* item = new QListWidgetItem(this);
  item->setSizeHint(QSize(0, kRowHeight));
  auto* row = new QWDiskRowView;
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(cell);
  setItemWidget(item, row);
}

void QWDiskTableView::setRowCount(int rows, const std::function<QWDiskCellView*()>& makeCell) {
  // A dropped row's cell is deleted later by the view; answers it waits for
  // find it gone.
  while (count() > rows) delete takeItem(count() - 1);
  while (count() < rows) appendCell(makeCell());
}

QWDiskRowView* QWDiskTableView::rowViewAt(int row) const {
  auto* it = item(row);
  return it ? qobject_cast<QWDiskRowView*>(itemWidget(it)) : nullptr;
}

QWDiskCellView* QWDiskTableView::cellAt(int row) const {
  auto* view = rowViewAt(row);
  return view ? view->findChild<QWDiskCellView*>() : nullptr;
}

void QWDiskTableView::syncRowSelection() {
  for (int i = 0; i < count(); ++i) {
    if (auto* view = rowViewAt(i)) view->setSelected(item(i)->isSelected());
  }
}

void QWDiskTableView::updateGeometries() {
  QListWidget::updateGeometries();
  // The scrolled area is the rows' height and kExtraHeight more; a list
  // that fits with them does not scroll.
  const int scrolled = contentsSize().height() + kExtraHeight;
  verticalScrollBar()->setRange(0, std::max(0, scrolled - viewport()->height()));
}

QItemSelectionModel::SelectionFlags QWDiskTableView::selectionCommand(const QModelIndex& index,
                                                                      const QEvent* event) const {
  // The pane always shows the selected disk: Ctrl+click on the selected row
  // would deselect it, and a click beside the rows would clear the
  // selection, leaving the pane on a disk the list no longer marks.
  if (!index.isValid()) return QItemSelectionModel::NoUpdate;
  const auto command = QListWidget::selectionCommand(index, event);
  if (command == QItemSelectionModel::NoUpdate) return command;
  return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
}
