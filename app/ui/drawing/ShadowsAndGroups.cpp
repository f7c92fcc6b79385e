#include "app/ui/drawing/ShadowsAndGroups.hpp"

#include <QImage>
#include <QPaintDevice>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace drawing {
namespace {

// The part of the painter's device mapping that comes after its world
// transform (the device pixel ratio, and any offset of a redirected device).
QTransform logicalToDevice(const QPainter& painter) {
  return painter.worldTransform().inverted() * painter.deviceTransform();
}

// The device pixels worth drawing into: the device itself, and the clip when
// there is one. The device's size is measured generously (a QImage reports
// pixels, a widget logical points), which only ever widens the area.
QRect deviceArea(const QPainter& painter) {
  const QPaintDevice* device = painter.device();
  const qreal ratio = std::max<qreal>(1, device->devicePixelRatioF());
  QRectF area(0, 0, device->width() * ratio, device->height() * ratio);
  area = logicalToDevice(painter)
             .mapRect(QRectF(0, 0, device->width(), device->height()))
             .united(area);
  if (painter.hasClipping()) {
    area &= painter.deviceTransform().mapRect(painter.clipBoundingRect());
  }
  return area.toAlignedRect();
}

// One pass of a box blur of `radius` along rows (stride 1) or columns.
void boxBlur(std::vector<float>& values, std::vector<float>& scratch, int width, int height,
             int radius, bool alongRows) {
  const int lines = alongRows ? height : width;
  const int length = alongRows ? width : height;
  const int step = alongRows ? 1 : width;
  const float scale = 1.0f / static_cast<float>(2 * radius + 1);
  for (int line = 0; line < lines; ++line) {
    const int start = alongRows ? line * width : line;
    const auto at = [&](int i) -> float {
      return (i < 0 || i >= length) ? 0.0f : values[static_cast<std::size_t>(start + i * step)];
    };
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += at(i);
    for (int i = 0; i < length; ++i) {
      scratch[static_cast<std::size_t>(start + i * step)] = sum * scale;
      sum += at(i + radius + 1) - at(i - radius);
    }
  }
  values.swap(scratch);
}

// Three box passes per axis approximate a Gaussian of the given deviation.
void gaussianBlur(std::vector<float>& alpha, int width, int height, qreal sigma) {
  if (sigma < 0.25) return;
  const int radius = std::max(1, static_cast<int>(std::lround(std::sqrt(sigma * sigma + 1) - 0.5)));
  std::vector<float> scratch(alpha.size());
  for (int pass = 0; pass < 3; ++pass) {
    boxBlur(alpha, scratch, width, height, radius, true);
    boxBlur(alpha, scratch, width, height, radius, false);
  }
}

// Draws a device-resolution image with its top left at `topLeft` (device
// pixels), whatever the painter's transform.
void drawAtDevicePixels(QPainter& painter, const QPoint& topLeft, const QImage& image) {
  painter.save();
  painter.setWorldTransform(logicalToDevice(painter).inverted());
  painter.drawImage(topLeft, image);
  painter.restore();
}

}  // namespace

void paintShadow(QPainter& painter, const QPainterPath& shape, const Shadow& shadow) {
  if (shape.isEmpty() || shadow.color.alpha() == 0) return;
  const QTransform toDevice = painter.deviceTransform();
  const QPointF offset = toDevice.map(shadow.offset) - toDevice.map(QPointF(0, 0));
  // A shadow's blur is round however the picture is stretched: measure it by
  // the mapping's mean scale.
  const qreal scale = std::sqrt(std::abs(toDevice.determinant()));
  // The blur given is the extent of the soft edge; a Gaussian of half that
  // deviation gives it.
  const qreal sigma = std::max<qreal>(0, shadow.blurRadius) * scale / 2;
  const int margin = static_cast<int>(std::ceil(sigma * 3)) + 1;

  const QPainterPath deviceShape = toDevice.map(shape).translated(offset);
  const QRect area =
      deviceShape.boundingRect().toAlignedRect().adjusted(-margin, -margin, margin, margin) &
      deviceArea(painter).adjusted(-margin, -margin, margin, margin);
  if (area.isEmpty()) return;

  QImage mask(area.size(), QImage::Format_ARGB32_Premultiplied);
  mask.fill(Qt::transparent);
  {
    QPainter maskPainter(&mask);
    maskPainter.setRenderHint(QPainter::Antialiasing);
    maskPainter.translate(-area.topLeft());
    maskPainter.fillPath(deviceShape, Qt::black);
  }

  const int width = mask.width();
  const int height = mask.height();
  std::vector<float> alpha(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
    for (int x = 0; x < width; ++x) {
      alpha[static_cast<std::size_t>(y * width + x)] = static_cast<float>(qAlpha(row[x])) / 255.0f;
    }
  }
  gaussianBlur(alpha, width, height, sigma);

  const float r = static_cast<float>(shadow.color.redF());
  const float g = static_cast<float>(shadow.color.greenF());
  const float b = static_cast<float>(shadow.color.blueF());
  const float a = static_cast<float>(shadow.color.alphaF());
  const auto channel = [](float value) {
    return static_cast<int>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
  };
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(mask.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const float coverage = alpha[static_cast<std::size_t>(y * width + x)] * a;
      row[x] = qRgba(channel(r * coverage), channel(g * coverage), channel(b * coverage),
                     channel(coverage));
    }
  }
  drawAtDevicePixels(painter, area.topLeft(), mask);
}

void paintTransparencyGroup(QPainter& painter, const QRectF& bounds, QPainter::CompositionMode mode,
                            qreal opacity, const std::function<void(QPainter&)>& body) {
  const QTransform toDevice = painter.deviceTransform();
  const QRect area = toDevice.mapRect(bounds).toAlignedRect() & deviceArea(painter);
  if (area.isEmpty()) return;

  QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  {
    QPainter layerPainter(&layer);
    layerPainter.setRenderHints(painter.renderHints());
    layerPainter.setWorldTransform(toDevice * QTransform::fromTranslate(-area.left(), -area.top()));
    body(layerPainter);
  }

  painter.save();
  painter.setCompositionMode(mode);
  painter.setOpacity(painter.opacity() * opacity);
  drawAtDevicePixels(painter, area.topLeft(), layer);
  painter.restore();
}

}  // namespace drawing
