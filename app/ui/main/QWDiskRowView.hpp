// The background of one row of the disk list: drawn selected or not, behind
// the row's cell.
#pragma once

#include <QWidget>

class QWDiskRowView : public QWidget {
  Q_OBJECT

 public:
  explicit QWDiskRowView(QWidget* parent = nullptr);

  bool isSelected() const { return selected_; }
  // Also repaints the row.
  void setSelected(bool selected);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool selected_ = false;
};
