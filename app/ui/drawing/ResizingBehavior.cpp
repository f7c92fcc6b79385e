/*
 * Turns a raw resizing number into its behaviour and computes the rectangle a design canvas
 * occupies inside a target. DesignCanvas uses that rectangle for its translate and scale. For
 * example, aspectFit with design 186 × 350 and target 372 × 350 gives sx 2 and sy 1, both become
 * 1, and the picture is 186 wide at x offset (372 − 186) / 2 = 93.
 */
#include <algorithm>
#include <cmath>

#include "app/ui/drawing/QWDrawables.hpp"

std::optional<QWDrawables::ResizingBehavior> QWDrawables::resizingBehavior(std::int64_t raw) {
  // Only 0 to 3 map to a case, matching the enumerators' values.
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<ResizingBehavior>(raw);
}

QRectF QWDrawables::apply(ResizingBehavior behavior, const QRectF& design, const QRectF& target) {
  // QRectF's own == compares fuzzily; the rule wants the four values.
  const auto same = [](const QRectF& a, const QRectF& b) {
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
  };
  if (same(design, target) || same(target, QRectF(0, 0, 0, 0))) return design;

  double sx = std::abs(target.width() / design.width());
  double sy = std::abs(target.height() / design.height());
  switch (behavior) {
    case ResizingBehavior::aspectFit:
      sx = sy = std::min(sx, sy);
      break;
    case ResizingBehavior::aspectFill:
      sx = sy = std::max(sx, sy);
      break;
    case ResizingBehavior::stretch:
      break;
    case ResizingBehavior::center:
      sx = sy = 1;
      break;
  }
  // Normalising makes a design with a negative width or height positive before it is scaled.
  const QRectF canvas = design.normalized();
  const double width = canvas.width() * sx;
  const double height = canvas.height() * sy;
  // The offsets centre the scaled canvas; it overhangs equally on both sides when it is larger
  // than the target.
  return QRectF(target.x() + (target.width() - width) * 0.5,
                target.y() + (target.height() - height) * 0.5, width, height);
}
