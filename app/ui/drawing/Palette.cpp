/*
 * Each colour is built fresh on every call through rgba, which narrows its four 0 to 1 components
 * to float for QColor::fromRgbF. The two greys for step dots and step lines differ only in their
 * third decimal, so they stay separate functions.
 */
#include "app/ui/drawing/Palette.hpp"

#include "app/ui/drawing/DesignCanvas.hpp"

namespace drawing::palette {

QColor accentBlue() { return rgba(0.549, 0.718, 0.894, 1); }
QColor separatorEnds() { return rgba(0.96, 1, 1, 1); }
QColor separatorMiddle() { return rgba(0.56, 0.68, 0.8, 1); }
QColor stepLineGrey() { return rgba(0.82, 0.82, 0.82, 1); }
QColor stepDotGrey() { return rgba(0.821, 0.821, 0.821, 1); }
QColor panelShadowGrey() { return rgba(0.788, 0.788, 0.788, 1); }
QColor pointerGrey() { return rgba(0.355, 0.355, 0.355, 1); }
QColor white() { return rgba(1, 1, 1, 1); }
QColor black() { return rgba(0, 0, 0, 1); }
QColor buttonBorder() { return rgba(0, 0, 0, 0.15); }
QColor sheen() { return rgba(1, 1, 1, 0.17); }
QColor restartButtonBlue() { return rgba(0, 0.478, 1, 1); }
QColor dialogButtonGrey() { return rgba(0.961, 0.961, 0.961, 1); }

}  // namespace drawing::palette
