// The eleven pictures as a table, for the tests that go through all of them.
#pragma once

#include <QRectF>
#include <QSize>
#include <cstdint>
#include <functional>
#include <vector>

class QPainter;

namespace drawingtest {

struct Member {
  const char* name;
  QSize canvas;
  bool usesNamedColors;
  std::function<void(QPainter*, const QRectF&, std::int64_t)> draw;
};

const std::vector<Member>& members();

}  // namespace drawingtest
