#include "app/ui/drawing/DesignCanvas.hpp"

#include <QLinearGradient>
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "app/ui/drawing/QWDrawables.hpp"
#include "platform/appkit/NamedColor.hpp"

namespace drawing {

DesignCanvas::DesignCanvas(QPainter* painter, const QRectF& frame, std::int64_t resizing,
                           QSizeF canvas) {
  if (!painter) return;
  const auto behavior = QWDrawables::resizingBehavior(resizing);
  if (!behavior) return;
  painter_ = painter;
  frame_ = QWDrawables::apply(*behavior, QRectF(QPointF(0, 0), canvas), frame);
  scaleX_ = frame_.width() / canvas.width();
  scaleY_ = frame_.height() / canvas.height();
  painter_->save();
  painter_->setRenderHint(QPainter::Antialiasing);
  painter_->translate(frame_.x(), frame_.y());
  painter_->scale(scaleX_, scaleY_);
}

DesignCanvas::~DesignCanvas() {
  if (painter_) painter_->restore();
}

QPointF DesignCanvas::shadowOffset(QPointF offset) const {
  const qreal s = std::min(std::abs(scaleX_), std::abs(scaleY_));
  return QPointF(scaleX_ == 0 ? 0 : offset.x() * s / scaleX_,
                 scaleY_ == 0 ? 0 : offset.y() * s / scaleY_);
}

qreal DesignCanvas::shadowBlur(qreal blur) const {
  const qreal s = std::min(std::abs(scaleX_), std::abs(scaleY_));
  const qreal mean = std::sqrt(std::abs(scaleX_ * scaleY_));
  return mean == 0 ? 0 : blur * s / mean;
}

std::optional<std::vector<QColor>> namedColors(std::initializer_list<std::string_view> names) {
  std::vector<QColor> colors;
  colors.reserve(names.size());
  for (const auto name : names) {
    auto color = appkit::namedColor(name);
    if (!color) return std::nullopt;
    colors.push_back(*color);
  }
  return colors;
}

QColor rgba(double red, double green, double blue, double alpha) {
  return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green),
                          static_cast<float>(blue), static_cast<float>(alpha));
}

QColor withAlphaTimes(QColor color, double factor) {
  color.setAlphaF(static_cast<float>(color.alphaF() * factor));
  return color;
}

QPainterPath roundedRect(const QRectF& rect, qreal xRadius, qreal yRadius) {
  QPainterPath path;
  path.addRoundedRect(rect, xRadius, yRadius);
  return path;
}

QPainterPath oval(const QRectF& rect) {
  QPainterPath path;
  path.addEllipse(rect);
  return path;
}

QPainterPath continuousCornerRect(const QRectF& rect, qreal corner) {
  // One corner as distances along the edge it comes from (f) and the edge it
  // goes to (g), in units of the corner size: a start point, then three cubic
  // segments of (control, control, end). The curve is its own mirror image.
  struct Cubic {
    QPointF c1, c2, end;
  };
  static constexpr double start[2] = {1, 0};
  static const Cubic segments[3] = {
      {{0.6521, 0}, {0.5265, 0.0359}, {0.3994, 0.1045}},
      {{0.2722, 0.1724}, {0.1724, 0.2722}, {0.1045, 0.3994}},
      {{0.0359, 0.5265}, {0, 0.6521}, {0, 1}},
  };
  const qreal c = std::min({corner, rect.width() / 2, rect.height() / 2});
  const qreal left = rect.left(), right = rect.right();
  const qreal bottom = rect.top(), top = rect.bottom();  // y up: top is the larger y
  // Clockwise as seen with y up: each corner, the direction back along the
  // edge just followed and on along the next one.
  struct Corner {
    QPointF at, back, on;
  };
  const Corner corners[4] = {
      {{left, top}, {0, -1}, {1, 0}},
      {{right, top}, {-1, 0}, {0, -1}},
      {{right, bottom}, {0, 1}, {-1, 0}},
      {{left, bottom}, {1, 0}, {0, 1}},
  };
  QPainterPath path;
  for (const auto& k : corners) {
    const auto point = [&](double f, double g) { return k.at + c * (f * k.back + g * k.on); };
    const QPointF first = point(start[0], start[1]);
    if (path.elementCount() == 0) {
      path.moveTo(first);
    } else {
      path.lineTo(first);
    }
    for (const auto& s : segments) {
      path.cubicTo(point(s.c1.x(), s.c1.y()), point(s.c2.x(), s.c2.y()),
                   point(s.end.x(), s.end.y()));
    }
  }
  path.closeSubpath();
  return path;
}

QPainterPath outlineWithRoundedJoins(const std::vector<QPointF>& points, qreal joinBelow) {
  QPainterPath path;
  path.setFillRule(Qt::OddEvenFill);
  const std::size_t n = points.size();
  if (n < 3) return path;
  // Where the line through a, b meets the line through c, d; none when they
  // are (nearly) parallel.
  const auto meet = [](QPointF a, QPointF b, QPointF c, QPointF d) -> std::optional<QPointF> {
    const QPointF r = b - a, s = d - c;
    const qreal cross = r.x() * s.y() - r.y() * s.x();
    if (std::abs(cross) < 1e-9) return std::nullopt;
    const QPointF ac = c - a;
    const qreal t = (ac.x() * s.y() - ac.y() * s.x()) / cross;
    return a + t * r;
  };
  path.moveTo(points[0]);
  for (std::size_t i = 0; i < n; ++i) {
    const QPointF from = points[i];
    const QPointF to = points[(i + 1) % n];
    const QPointF step = to - from;
    if (std::hypot(step.x(), step.y()) >= joinBelow) {
      path.lineTo(to);
      continue;
    }
    // A short step is a round between the edges on either side: it leaves
    // along the edge that led here and arrives along the one that follows,
    // its corner where the two edges would meet.
    const auto corner = meet(points[(i + n - 1) % n], from, to, points[(i + 2) % n]);
    if (corner && std::hypot(corner->x() - from.x(), corner->y() - from.y()) <= joinBelow &&
        std::hypot(corner->x() - to.x(), corner->y() - to.y()) <= joinBelow) {
      path.quadTo(*corner, to);
    } else {
      path.lineTo(to);
    }
  }
  path.closeSubpath();
  return path;
}

void fillLinearGradient(QPainter& painter, const QPainterPath& shape, QPointF start, QPointF end,
                        std::initializer_list<GradientStop> stops) {
  QLinearGradient gradient(start, end);
  gradient.setSpread(QGradient::PadSpread);
  for (const auto& stop : stops) gradient.setColorAt(stop.location, stop.color);
  painter.fillPath(shape, gradient);
}

}  // namespace drawing
