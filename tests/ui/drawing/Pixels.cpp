/*
 * Provides helpers for picture tests. They make a transparent image sized in device pixels, paint
 * into it with y pointing up, read a pixel back at a y-up design point, and compare, print and
 * composite colours. ColorTable writes a plist of named colours into its own temporary directory
 * and points the appkit named-colour look-up at it until it is destroyed. testColors supplies the
 * fixed table, and testColor parses one of its entries.
 */
#include "tests/ui/drawing/Pixels.hpp"

#include <cmath>
#include <cstdlib>

#include "platform/appkit/NamedColor.hpp"

namespace drawingtest {

QImage blankImage(int width, int height, qreal ratio) {
  // Each side is rounded to whole device pixels with lround, which rounds halves away from zero.
  // For example, 71 points at ratio 1.5 is 106.5, which becomes 107 pixels.
  QImage image(static_cast<int>(std::lround(width * ratio)),
               static_cast<int>(std::lround(height * ratio)), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  return image;
}

void paintFlipped(QImage& image, const std::function<void(QPainter&)>& draw) {
  QPainter painter(&image);
  // The translation is the height in points, that is device pixels divided by the ratio, because
  // the painter already scales by the device pixel ratio. After the flip, design y 0 lands on the
  // bottom edge; for a 350-point image, y 350 lands at the top.
  painter.translate(0, image.height() / image.devicePixelRatio());
  painter.scale(1, -1);
  draw(painter);
}

QColor at(const QImage& image, qreal x, qreal y) {
  const qreal ratio = image.devicePixelRatio();
  const int column = static_cast<int>(std::floor(x * ratio));
  // The row counts down from the image height in device pixels. For example, with a 700-pixel-high
  // image at ratio 2, y 10.25 gives floor(700 − 20.5) = 679.
  const int row = static_cast<int>(std::floor(image.height() - y * ratio));
  return image.pixelColor(column, row);
}

bool near(const QColor& actual, const QColor& expected, int tolerance) {
  return std::abs(actual.red() - expected.red()) <= tolerance &&
         std::abs(actual.green() - expected.green()) <= tolerance &&
         std::abs(actual.blue() - expected.blue()) <= tolerance &&
         std::abs(actual.alpha() - expected.alpha()) <= tolerance;
}

std::string describe(const QColor& color) {
  return "rgba(" + std::to_string(color.red()) + ", " + std::to_string(color.green()) + ", " +
         std::to_string(color.blue()) + ", " + std::to_string(color.alpha()) + ")";
}

// Only the top colour's alpha is used; the under colour is treated as opaque and the result is
// always fully opaque. For example, red at alpha 128 over white: a ≈ 0.502, so green and blue
// become lround(255 × 0.498) = 127.
QColor over(const QColor& top, const QColor& under) {
  const double a = top.alphaF();
  const auto mix = [a](int t, int u) { return static_cast<int>(std::lround(t * a + u * (1 - a))); };
  return QColor(mix(top.red(), under.red()), mix(top.green(), under.green()),
                mix(top.blue(), under.blue()), 255);
}

ColorTable::ColorTable(const std::map<std::string, std::string>& colors) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  // std::map iterates in key order, so the plist lists the colours alphabetically by name.
  for (const auto& [name, value] : colors) {
    text += "<key>" + name + "</key><string>" + value + "</string>\n";
  }
  text += "</dict>\n</plist>\n";
  // The plist is written before the look-up is pointed at its path.
  uitest::writeFile(dir_ / "Colors.plist", text);
  appkit::setNamedColorTable(dir_ / "Colors.plist");
}

// Passing nullopt clears the override. The member dir_ is destroyed only after this body has run,
// so the file still exists while the look-up is reset.
ColorTable::~ColorTable() { appkit::setNamedColorTable(std::nullopt); }

const std::map<std::string, std::string>& testColors() {
  static const std::map<std::string, std::string> colors = {
      {"bgColor", "#102030"},
      {"colorGreen", "#00C000"},
      {"colorGrey", "#808080"},
      {"detailBgColor", "#204060"},
      {"mountedGradientEnd", "#0000FF"},
      {"mountedGradientStart", "#FF0000"},
      {"progressBarBgColor", "#FF000080"},
      {"selectedGradientEnd", "#FFFF00"},
      {"selectedGradientStart", "#00FFFF"},
      {"tutorialBGColor", "#E0F0D0"},
      {"unmountedGradientEnd", "#000000"},
      {"unmountedGradientStart", "#00FF00"},
  };
  return colors;
}

// at throws std::out_of_range for a name that is not in the test table.
QColor testColor(const std::string& name) { return *appkit::parseColorText(testColors().at(name)); }

}  // namespace drawingtest
