// The steps every picture of QWDrawables shares: the canvas mapping, the
// colour look-ups and the outlines built from the pictures' numbers. Points
// are design points, y up.
#pragma once

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace drawing {

// The painter of one member, mapped onto the member's canvas: `painter()` is
// none when there is no painter or `resizing` is no ResizingBehavior. The
// painter's state is saved on creation and restored on destruction, so a
// member that stops early leaves transform, clip and modes as it found them.
class DesignCanvas {
 public:
  DesignCanvas(QPainter* painter, const QRectF& frame, std::int64_t resizing, QSizeF canvas);
  ~DesignCanvas();
  DesignCanvas(const DesignCanvas&) = delete;
  DesignCanvas& operator=(const DesignCanvas&) = delete;

  QPainter* painter() const { return painter_; }
  // The rectangle the canvas was mapped onto, in the caller's coordinates.
  const QRectF& frame() const { return frame_; }
  // The size a shadow given in the caller's coordinates has on the canvas:
  // shadows grow and shrink with the picture by the smaller of the two axis
  // scales.
  QPointF shadowOffset(QPointF offset) const;
  qreal shadowBlur(qreal blur) const;

 private:
  QPainter* painter_ = nullptr;
  QRectF frame_;
  qreal scaleX_ = 1;
  qreal scaleY_ = 1;
};

// The named colours a member needs, looked up now; none when any one is
// missing (the member then draws nothing).
std::optional<std::vector<QColor>> namedColors(std::initializer_list<std::string_view> names);

QColor rgba(double red, double green, double blue, double alpha);
// The colour with its alpha multiplied by `factor`.
QColor withAlphaTimes(QColor color, double factor);

QPainterPath roundedRect(const QRectF& rect, qreal xRadius, qreal yRadius);
inline QPainterPath roundedRect(const QRectF& rect, qreal radius) {
  return roundedRect(rect, radius, radius);
}
QPainterPath oval(const QRectF& rect);
// A rectangle whose corners of size `corner` curve continuously into its
// edges (no sudden change of curvature where corner meets edge).
QPainterPath continuousCornerRect(const QRectF& rect, qreal corner);
// An outline through `points`, closed; the steps shorter than `joinBelow`
// become small rounded joins that follow the edges on either side, the
// others straight edges. Filled even-odd.
QPainterPath outlineWithRoundedJoins(const std::vector<QPointF>& points, qreal joinBelow);

struct GradientStop {
  qreal location;
  QColor color;
};
// Fills `shape` with a linear gradient from `start` to `end`, extended with
// its end colours before the start and after the end.
void fillLinearGradient(QPainter& painter, const QPainterPath& shape, QPointF start, QPointF end,
                        std::initializer_list<GradientStop> stops);

}  // namespace drawing
