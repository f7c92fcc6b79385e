/*
 * Builds the instructions panel as a frameless tool window that lets input pass through to what
 * lies behind it. It keeps the panel's on-screen geometry in step with a frame given in
 * bottom-left coordinates, converted by WindowInfo::screenRect.
 */
#include "app/ui/fulldiskaccess/VLAuxiliaryInstructionsPanel.hpp"

#include <QLabel>

#include "app/ui/fulldiskaccess/WindowInfo.hpp"

VLAuxiliaryInstructionsPanel::VLAuxiliaryInstructionsPanel(const QRectF& frame,
                                                           const QRect& mainDisplayBounds)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::WindowTransparentForInput) {
  setObjectName("VLAuxiliaryInstructionsPanel");
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // frame_ keeps the bottom-left rectangle, while the widget's geometry holds the top-left one
  // converted from it.
  setFrame(frame, mainDisplayBounds);
}

QRectF VLAuxiliaryInstructionsPanel::frameBelow(const QRectF& windowFrame) {
  // Only y moves, and the window's own size is ignored: a window frame of (100, 500, 800, 600)
  // gives (100, 305, 668, 278).
  return QRectF(windowFrame.x(), windowFrame.y() - kDrop, kWidth, kHeight);
}

void VLAuxiliaryInstructionsPanel::setFrame(const QRectF& frame, const QRect& mainDisplayBounds) {
  frame_ = frame;
  setGeometry(WindowInfo::screenRect(frame, mainDisplayBounds));
  // A hidden panel only takes the new geometry. A visible one is redrawn at once.
  if (isVisible()) repaint();
}
