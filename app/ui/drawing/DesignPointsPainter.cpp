/*
 * Fills the view's whole rectangle with the colour found under `colorName`, or paints nothing when
 * the lookup yields none.
 */
#include "app/ui/drawing/DesignPointsPainter.hpp"

#include "platform/appkit/NamedColor.hpp"

namespace drawing {

void paintNamedBackground(QWidget& view, std::string_view colorName) {
  const auto color = appkit::namedColor(colorName);
  if (!color) return;
  QPainter painter(&view);
  painter.fillRect(view.rect(), *color);
}

}  // namespace drawing
