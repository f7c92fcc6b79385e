// Painting a picture into an image and reading it back in design points.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <functional>
#include <map>
#include <string>

#include "tests/ui_support/UiTest.hpp"

namespace drawingtest {

// A transparent ARGB image of `width` × `height` points at `ratio` device
// pixels per point.
QImage blankImage(int width, int height, qreal ratio = 1);

// Paints with the painter flipped as the views flip it (y up).
void paintFlipped(QImage& image, const std::function<void(QPainter&)>& draw);

// The pixel under the design point (x, y), y up, unpremultiplied.
QColor at(const QImage& image, qreal x, qreal y);

// Whether each channel (alpha included) is within `tolerance` of `expected`.
bool near(const QColor& actual, const QColor& expected, int tolerance = 3);

// "rgba(r, g, b, a)" for failure messages.
std::string describe(const QColor& color);

// `over` composited onto opaque `under` (source-over), as 8-bit channels.
QColor over(const QColor& top, const QColor& under);

// Points the named-colour look-up at a table of its own while it lives.
class ColorTable {
 public:
  explicit ColorTable(const std::map<std::string, std::string>& colors);
  ~ColorTable();
  ColorTable(const ColorTable&) = delete;
  ColorTable& operator=(const ColorTable&) = delete;

 private:
  uitest::TempDir dir_;
};

// The colours of the test table every picture test uses: easy to tell apart,
// the track translucent.
const std::map<std::string, std::string>& testColors();
QColor testColor(const std::string& name);

}  // namespace drawingtest

#define EXPECT_COLOR_NEAR(actual, expected, tolerance)               \
  EXPECT_TRUE(drawingtest::near((actual), (expected), (tolerance)))  \
      << "actual " << drawingtest::describe(actual) << ", expected " \
      << drawingtest::describe(expected)
