/*
 * Paints a rounded rectangle of the named colour "labelBgColor" behind an ordinary QLabel. The
 * label text is drawn by the base class on top of it.
 */
#include "app/ui/controls/RoundTextFiled.hpp"

#include <QPainter>
#include <QPainterPath>

#include "platform/appkit/NamedColor.hpp"

namespace ui {

RoundTextFiled::RoundTextFiled(QWidget* parent) : QLabel(parent) {}

RoundTextFiled::RoundTextFiled(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void RoundTextFiled::paintEvent(QPaintEvent* event) {
  if (std::optional<QColor> background = appkit::namedColor("labelBgColor")) {
    // The painter lives only inside this block and ends before QLabel::paintEvent opens its own on
    // the same widget. Without the named colour, only the plain label is drawn.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), 2, 2);
    painter.fillPath(outline, *background);
  }
  QLabel::paintEvent(event);
}

}  // namespace ui
