// The literal colours of the pictures (components 0 to 1).
#pragma once

#include <QColor>

namespace drawing::palette {

QColor accentBlue();
QColor separatorEnds();
QColor separatorMiddle();
QColor stepLineGrey();
QColor stepDotGrey();
QColor panelShadowGrey();
QColor pointerGrey();
QColor white();
QColor black();
QColor buttonBorder();
QColor sheen();
QColor restartButtonBlue();
QColor dialogButtonGrey();

}  // namespace drawing::palette
