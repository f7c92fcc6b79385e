// The one flip a view makes so that the pictures' y-up design points are used
// unchanged: the origin at the bottom left, y pointing up.
#pragma once

#include <QPainter>
#include <QWidget>
#include <string_view>

namespace drawing {

inline void flipToDesignPoints(QPainter& painter, const QWidget& view) {
  painter.translate(0, view.height());
  painter.scale(1, -1);
}

// The view's bounds in those coordinates.
inline QRectF designBounds(const QWidget& view) {
  return QRectF(0, 0, view.width(), view.height());
}

// Fills the whole view with the named colour; nothing when the colour table
// does not hold it (the view stays transparent).
void paintNamedBackground(QWidget& view, std::string_view colorName);

}  // namespace drawing
