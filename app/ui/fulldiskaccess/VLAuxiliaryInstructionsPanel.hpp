// The instructions panel that the Full Disk Access prompt keeps under the
// watched window: the picture "instructions_pro" (668 x 278 points) in a
// frameless, see-through window that never takes the focus or a click, so
// the watched window's application stays the active one.
#pragma once

#include <QRect>
#include <QRectF>
#include <QWidget>

class QLabel;

class VLAuxiliaryInstructionsPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 668;
  static constexpr int kHeight = 278;
  // How far the panel's bottom lies below the window's bottom.
  static constexpr int kDrop = 195;

  // `frame`: the content rectangle, bottom-left origin on the main display.
  VLAuxiliaryInstructionsPanel(const QRectF& frame, const QRect& mainDisplayBounds);

  // The panel's frame under a window whose frame is `windowFrame` (both with
  // the origin at the bottom left): 195 points lower, 668 x 278.
  static QRectF frameBelow(const QRectF& windowFrame);

  // Moves the panel to `frame` (bottom-left origin) and shows the change at once.
  void setFrame(const QRectF& frame, const QRect& mainDisplayBounds);
  // The frame last set (bottom-left origin).
  const QRectF& frame() const { return frame_; }

  QLabel* imageView = nullptr;

 private:
  QRectF frame_;
};
