#include "app/ui/main/QWDiskTableView.hpp"

#include <QVBoxLayout>

#include "app/ui/main/QWDiskCellView.hpp"
#include "app/ui/main/QWDiskRowView.hpp"

QWDiskTableView::QWDiskTableView(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setSpacing(0);
  setFocusPolicy(Qt::NoFocus);
  setStyleSheet(
      QStringLiteral("QListWidget { background: transparent; }"
                     "QListWidget::item { padding: 0px; margin: 0px; }"
                     "QListWidget::item:selected { background: transparent; border: none; }"
                     "QListWidget { outline: none; }"));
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
