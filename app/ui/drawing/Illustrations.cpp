// The two illustrations of the driver guidance screens: a notice with its
// button (the key-enrolment screen at the next boot) and a confirmation
// dialog with two buttons (the desktop's restart). The screens lay the
// texts over them.
#include <vector>

#include "app/ui/drawing/DesignCanvas.hpp"
#include "app/ui/drawing/Palette.hpp"
#include "app/ui/drawing/QWDrawables.hpp"
#include "app/ui/drawing/ShadowsAndGroups.hpp"

using namespace drawing;

namespace {

const QSizeF kCanvas(648, 420);

// A shadow cast by a shape that is not itself painted, limited to `clip`.
void paintShadowOnly(QPainter& p, const DesignCanvas& canvas, const QPainterPath& shape,
                     const QRectF& clip, QColor color, QPointF offset, qreal blur) {
  p.save();
  p.setClipRect(clip, Qt::IntersectClip);
  paintShadow(p, shape, {color, canvas.shadowOffset(offset), canvas.shadowBlur(blur)});
  p.restore();
}

// The mouse pointer resting on a button, with its tip at the top left,
// moved by `by`.
QPainterPath pointerOutline(QPointF by) {
  static const QPointF points[] = {
      {499.27, 160.97}, {503.31, 152.32}, {502.84, 151.03}, {499.32, 149.39}, {498.03, 149.86},
      {493.91, 158.71}, {488.83, 153.64}, {487.46, 153.64}, {487.18, 154.32}, {487.18, 178.9},
      {488.15, 179.87}, {488.8, 179.62},  {506.86, 163.2},  {506.93, 161.83}, {506.28, 161.51},
  };
  std::vector<QPointF> moved;
  for (const auto& point : points) moved.push_back(point + by);
  return outlineWithRoundedJoins(moved, 1.5);
}

void paintPointer(QPainter& p, const DesignCanvas& canvas, QPointF by) {
  const QPainterPath pointer = pointerOutline(by);
  paintShadowOnly(p, canvas, pointer, QRectF(485.2, 145.3, 24, 34.55).translated(by),
                  withAlphaTimes(palette::black(), 0.26), {0, -2}, 1);
  p.fillPath(pointer, palette::pointerGrey());
  QPen outline(palette::white(), 2);
  outline.setJoinStyle(Qt::MiterJoin);
  outline.setMiterLimit(2);
  p.strokePath(pointer, outline);
}

// Two step dots joined by a line; `current` is the dot of the step shown.
void paintSteps(QPainter& p, const QRectF& current, const QRectF& other, QPointF lineFrom,
                QPointF lineTo) {
  p.fillPath(oval(current), palette::accentBlue());
  p.fillPath(oval(other), palette::stepDotGrey());
  QPen line(palette::stepLineGrey(), 1);
  line.setCapStyle(Qt::SquareCap);
  p.setPen(line);
  p.setBrush(Qt::NoBrush);
  p.drawLine(lineFrom, lineTo);
}

// The card both illustrations stand on, at `left`; false (nothing drawn)
// when its colour is not in the table.
bool paintCard(QPainter& p, qreal left) {
  const auto colors = namedColors({"tutorialBGColor"});
  if (!colors) return false;
  p.fillPath(roundedRect(QRectF(left, 21.55, 608.05, 376.9), 19.6), (*colors)[0]);
  return true;
}

void paintSeparator(QPainter& p, qreal left, qreal right) {
  QPainterPath bar;
  bar.addRect(QRectF(QPointF(left, 332), QPointF(right, 333)));
  fillLinearGradient(p, bar, QPointF(right, 332), QPointF(left, 332.5),
                     {{0, palette::separatorEnds()},
                      {0.51, palette::separatorMiddle()},
                      {1, palette::separatorEnds()}});
}

}  // namespace

void QWDrawables::drawTAllowKextWithFrame(QPainter* painter, const QRectF& frame,
                                          std::int64_t resizing) {
  DesignCanvas canvas(painter, frame, resizing, kCanvas);
  QPainter* p = canvas.painter();
  if (!p || !paintCard(*p, 21.97)) return;

  // The settings panel, seen only by its shadow, with a round cut-out.
  QPainterPath panel = roundedRect(QRectF(106, 141, 436, 84), 10);
  panel.addEllipse(QPointF(485, 185), 27, 27);
  panel.setFillRule(Qt::OddEvenFill);
  paintShadowOnly(*p, canvas, panel, QRectF(96, 129, 456, 104),
                  withAlphaTimes(palette::panelShadowGrey(), 0.5), {0, -2}, 10);

  // The allow button: shadow, face, and the outer half of a faint border.
  paintShadowOnly(*p, canvas, roundedRect(QRectF(443, 176, 72, 20), 3.5),
                  QRectF(442, 174.5, 74, 22), withAlphaTimes(palette::black(), 0.2), {0, -0.5}, 1);
  const QPainterPath face = roundedRect(QRectF(443.5, 176.5, 71, 19), 3);
  p->fillPath(face, palette::white());
  const QRectF around(442, 175, 74, 22);
  QPainterPath outside;
  outside.addRect(around);
  outside.addPath(face);
  outside.setFillRule(Qt::OddEvenFill);
  p->save();
  p->setClipPath(outside, Qt::IntersectClip);
  paintTransparencyGroup(*p, around, QPainter::CompositionMode_SourceOver, 1, [&](QPainter& group) {
    group.strokePath(face, QPen(palette::buttonBorder(), 1));
  });
  p->restore();

  paintPointer(*p, canvas, {0, 0});
  paintSteps(*p, QRectF(298, 88, 10, 10), QRectF(344, 90, 6, 6), {316, 92.5}, {336, 92.5});
  paintSeparator(*p, 109, 539.16);
}

void QWDrawables::drawTRestartWithFrame(QPainter* painter, const QRectF& frame,
                                        std::int64_t resizing) {
  DesignCanvas canvas(painter, frame, resizing, kCanvas);
  QPainter* p = canvas.painter();
  if (!p || !paintCard(*p, 20.52)) return;
  paintSteps(*p, QRectF(337, 95, 10, 10), QRectF(295, 97, 6, 6), {309, 100.5}, {329, 100.5});
  paintSeparator(*p, 85, 515.16);

  // The dialog: its shadow multiplied into the card (the white face leaves
  // the card as it is), then the face itself.
  const QPainterPath dialog = continuousCornerRect(QRectF(199, 135, 260, 133), 12.82);
  const QRectF shadowClip(196, 132, 266, 139);
  paintTransparencyGroup(*p, shadowClip, QPainter::CompositionMode_Multiply, 1,
                         [&](QPainter& group) {
                           paintShadowOnly(group, canvas, dialog, shadowClip,
                                           withAlphaTimes(palette::black(), 0.55), {0, 0}, 3);
                           group.fillPath(dialog, palette::white());
                         });
  p->fillPath(dialog, palette::white());

  // The blue button with a faint sheen lightening it, and the grey one.
  const QRectF blueRect(333, 153, 110, 28);
  const QPainterPath blue = continuousCornerRect(blueRect, 6.41);
  p->fillPath(blue, palette::restartButtonBlue());
  p->save();
  p->setClipPath(blue, Qt::IntersectClip);
  paintTransparencyGroup(*p, blueRect, QPainter::CompositionMode_Lighten, 1, [&](QPainter& group) {
    fillLinearGradient(group, blue, QPointF(388, 181), QPointF(388, 154.1),
                       {{0, palette::sheen()}, {1, palette::sheen()}});
  });
  p->restore();
  p->fillPath(continuousCornerRect(QRectF(215, 153, 110, 28), 6.41), palette::dialogButtonGrey());

  paintPointer(*p, canvas, {-207, -23});
}
