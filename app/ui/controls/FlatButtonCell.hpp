// The title drawing of FlatButton: whatever title it is given, it draws the
// button's own title (its text, centred, in the button's title colour) in the
// frame, with the style's button-label drawing.
#pragma once

#include <QRect>
#include <QString>

class QPainter;

namespace ui {

class FlatButton;

class FlatButtonCell {
 public:
  // Draws `button`'s own title in `frame` (`title` is ignored) and returns
  // the rectangle the text took.
  static QRect drawTitle(QPainter& painter, const QString& title, QRect frame,
                         const FlatButton& button);
};

}  // namespace ui
