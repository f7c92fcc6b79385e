/*
 * Draws a FlatButton's label through the style's push-button-label element, with the button's own
 * text, icon, state and title colour. It returns the centred text rectangle measured from the
 * button's font metrics.
 */
#include "app/ui/controls/FlatButtonCell.hpp"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include "app/ui/controls/FlatButton.hpp"

namespace ui {

QRect FlatButtonCell::drawTitle(QPainter& painter, const QString&, QRect frame,
                                const FlatButton& button) {
  QStyleOptionButton option;
  // initFrom copies state, palette, font metrics and direction from the button. The fields set
  // after it override them.
  option.initFrom(&button);
  option.rect = frame;
  option.text = button.text();
  option.icon = button.icon();
  option.iconSize = button.iconSize();
  option.features = QStyleOptionButton::Flat;
  if (button.isDown()) option.state |= QStyle::State_Sunken;
  // Both roles are set because styles differ in which one they read for a button label. Without a
  // colour the palette's own is kept.
  if (auto colour = button.drawnTitleColor()) {
    option.palette.setColor(QPalette::ButtonText, *colour);
    option.palette.setColor(QPalette::WindowText, *colour);
  }
  // The save/restore pair keeps any pen or font the style sets from leaking into the caller's
  // painter.
  painter.save();
  button.style()->drawControl(QStyle::CE_PushButtonLabel, &option, &painter, &button);
  painter.restore();
  return button.style()->itemTextRect(option.fontMetrics, frame, Qt::AlignCenter,
                                      button.isEnabled(), option.text);
}

}  // namespace ui
