// The two compositing steps QPainter lacks: a blurred drop shadow of a shape,
// and a transparency group (a sequence of drawing composited onto the
// destination once, with one blend mode and opacity). Both work at the
// destination's device resolution, so they stay sharp at any pixel ratio.
#pragma once

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <functional>

namespace drawing {

struct Shadow {
  QColor color;
  QPointF offset;    // in the painter's current coordinates
  qreal blurRadius;  // in the painter's current coordinates; 0 is a sharp shadow
};

// Paints only the shadow that filling `shape` (with its own fill rule) would
// cast: the shape's mask rendered at device resolution, blurred, tinted with
// the shadow's colour and drawn at the offset, through the painter's clip and
// composition mode. The shape itself is not painted.
void paintShadow(QPainter& painter, const QPainterPath& shape, const Shadow& shadow);

// Runs `body` on a painter over a transparent offscreen image at device
// resolution that has the same coordinates as `painter` (no clip of its own),
// then composites that image onto `painter` once, at `opacity`, with `mode`
// and through the painter's clip. `bounds` (current coordinates) limits the
// group; drawing outside it is lost.
void paintTransparencyGroup(QPainter& painter, const QRectF& bounds, QPainter::CompositionMode mode,
                            qreal opacity, const std::function<void(QPainter&)>& body);

}  // namespace drawing
