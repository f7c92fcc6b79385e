// The panes, the disk cells, the image button and the disk rows.
#include "app/ui/drawing/QWDrawables.hpp"

#include <algorithm>
#include <cmath>

#include "app/ui/drawing/DesignCanvas.hpp"
#include "app/ui/drawing/Palette.hpp"
#include "app/ui/drawing/ShadowsAndGroups.hpp"

using namespace drawing;

namespace {

// A used fraction as it is drawn: within 0…1, NaN (a volume of size 0) as 0.
double drawnFraction(double used) {
  // NaN fails every comparison, so std::clamp would hand it back unchanged; it is caught first.
  if (std::isnan(used)) return 0;
  return std::clamp(used, 0.0, 1.0);
}

// The used part of a bar: a rounded rectangle of height 6 from `origin`,
// shown only above one hundredth.
void paintUsedPart(QPainter& painter, QPointF origin, double used, qreal fullLength) {
  // A fraction of 0.01 or less draws nothing; above that the width is used × fullLength, e.g. 0.5
  // × 460 = 230 points.
  if (used <= 0.01) return;
  painter.fillPath(roundedRect(QRectF(origin, QSizeF(used * fullLength, 6)), 3),
                   palette::accentBlue());
}

void paintTrack(QPainter& painter, QPointF origin, qreal length, const QColor& color) {
  // The track has the same height 6 and radius 3 as the used part, so both share one outline from
  // the same origin.
  painter.fillPath(roundedRect(QRectF(origin, QSizeF(length, 6)), 3), color);
}

void drawImageButtonBg(QPainter* painter, const QRectF& frame, std::int64_t resizing,
                       double alpha) {
  // The group rectangle `fill` reaches past the 71 × 25 canvas on every side, so the rounded clip
  // alone gives the button its shape.
  DesignCanvas canvas(painter, frame, resizing, {71, 25});
  QPainter* p = canvas.painter();
  if (!p) return;
  const QRectF fill(-4.45, -5.05, 80, 35);
  // The fill is composited as one SourceOver group at opacity 1; any translucency comes from the
  // accent colour's alpha multiplied by `alpha`.
  paintTransparencyGroup(*p, fill, QPainter::CompositionMode_SourceOver, 1, [&](QPainter& group) {
    group.setClipPath(roundedRect(QRectF(0.55, -0.05, 70, 25), 5));
    group.fillRect(fill, withAlphaTimes(palette::accentBlue(), alpha));
  });
}

void drawRowGradientBg(QPainter* painter, const QRectF& frame, std::int64_t resizing,
                       std::string_view startName, std::string_view endName, QPointF from,
                       QPointF to) {
  // On the 186 × 70 canvas the rounded rectangle starts at y 5 and is 60 high, leaving 5 points
  // empty above and below.
  DesignCanvas canvas(painter, frame, resizing, {186, 70});
  QPainter* p = canvas.painter();
  if (!p) return;
  const auto colors = namedColors({startName, endName});
  // When either name is missing the member stops here, and the canvas destructor restores the
  // painter.
  if (!colors) return;
  // Pad spread gives the area before `from` and after `to` the end colours.
  fillLinearGradient(*p, roundedRect(QRectF(0, 5, 186, 60), 6.92, 6.94), from, to,
                     {{0, (*colors)[0]}, {1, (*colors)[1]}});
}

}  // namespace

void QWDrawables::drawMasterGradientBgWithFrame(QPainter* painter, const QRectF& frame,
                                                std::int64_t resizing) {
  DesignCanvas canvas(painter, frame, resizing, {186, 350});
  QPainter* p = canvas.painter();
  if (!p) return;
  // The gradient axis is vertical at x 93, with stop 0 at y 164.92 and stop 1 at y 2.21; the part
  // of the rectangle beyond each end takes that end's colour.
  fillLinearGradient(*p, roundedRect(QRectF(0, 0, 186, 350), 19.62), QPointF(93, 164.92),
                     QPointF(93, 2.21), {{0, rgba(1, 1, 1, 0)}, {1, rgba(0.961, 0.97, 1.0, 0)}});
}

void QWDrawables::drawDetailGradientBgWithFrame(QPainter* painter, const QRectF& frame,
                                                std::int64_t resizing, double used, bool showBar) {
  DesignCanvas canvas(painter, frame, resizing, {490, 350});
  QPainter* p = canvas.painter();
  if (!p) return;
  // The first colour fills the pane and the second colours the track.
  const auto colors = namedColors({"detailBgColor", "progressBarBgColor"});
  if (!colors) return;
  // The corners use different radii on the two axes: 25.98 horizontally and 19.62 vertically.
  p->fillPath(roundedRect(QRectF(0, 0, 490, 350), 25.98, 19.62), (*colors)[0]);
  // The track lies over the used part; its colour is translucent so that the
  // used part shows through.
  paintUsedPart(*p, {20, 233}, drawnFraction(used), 460);
  // Only the track depends on showBar; the used part is drawn whenever the fraction exceeds 0.01,
  // e.g. 0.5 gives a part 230 points long from x 20.
  if (showBar) paintTrack(*p, {20, 233}, 460, (*colors)[1]);
}

void QWDrawables::drawDiskCellUnmountedWithFrame(QPainter* painter, const QRectF& frame,
                                                 std::int64_t resizing, double used, bool showBar) {
  DesignCanvas canvas(painter, frame, resizing, {186, 68});
  QPainter* p = canvas.painter();
  if (!p) return;
  const auto colors = namedColors({"progressBarBgColor", "colorGrey"});
  if (!colors) return;
  // As in the detail pane, the used part is painted first and the translucent track over it, both
  // measured on 160 points.
  paintUsedPart(*p, {14, 9}, drawnFraction(used), 160);
  if (showBar) paintTrack(*p, {14, 9}, 160, (*colors)[0]);
  p->fillPath(oval(QRectF(3.5, 27.35, 5, 5)), (*colors)[1]);
}

void QWDrawables::drawDiskCellMountedWithFrame(QPainter* painter, const QRectF& frame,
                                               std::int64_t resizing, double used, bool showBar) {
  DesignCanvas canvas(painter, frame, resizing, {186, 68});
  QPainter* p = canvas.painter();
  if (!p) return;
  const auto colors = namedColors({"progressBarBgColor", "colorGreen"});
  if (!colors) return;
  // The order is the reverse of the unmounted cell: the track goes underneath and the used part is
  // painted over it.
  if (showBar) paintTrack(*p, {14, 9}, 160, (*colors)[0]);
  // Measured on 150 points of the 160-point track: a full disk leaves the
  // track's last 10 points showing.
  paintUsedPart(*p, {14, 9}, drawnFraction(used), 150);
  // This dot sits at y 26.55, 0.8 lower than the unmounted cell's dot.
  p->fillPath(oval(QRectF(3.5, 26.55, 5, 5)), (*colors)[1]);
}

void QWDrawables::drawImageButtonBgEnabledWithFrame(QPainter* painter, const QRectF& frame,
                                                    std::int64_t resizing) {
  // Alpha factor 1 leaves the accent colour's own alpha unchanged.
  drawImageButtonBg(painter, frame, resizing, 1);
}

void QWDrawables::drawImageButtonBgDisabledWithFrame(QPainter* painter, const QRectF& frame,
                                                     std::int64_t resizing) {
  // The accent colour's alpha is multiplied by 0.651 before the fill.
  drawImageButtonBg(painter, frame, resizing, 0.651);
}

void QWDrawables::drawDiskUnmountedGradientBgWithFrame(QPainter* painter, const QRectF& frame,
                                                       std::int64_t resizing) {
  // The gradient axis runs from x 1.88 to 183.89 rather than the full width, so the end colours
  // pad the strips at both edges.
  drawRowGradientBg(painter, frame, resizing, "unmountedGradientStart", "unmountedGradientEnd",
                    {1.88, 35}, {183.89, 35});
}

void QWDrawables::drawDiskMountedGradientBgWithFrame(QPainter* painter, const QRectF& frame,
                                                     std::int64_t resizing) {
  // The axis spans the full canvas width at mid-height y 35.
  drawRowGradientBg(painter, frame, resizing, "mountedGradientStart", "mountedGradientEnd", {0, 35},
                    {186, 35});
}

void QWDrawables::drawDiskSelectedGradientBgWithFrame(QPainter* painter, const QRectF& frame,
                                                      std::int64_t resizing) {
  drawRowGradientBg(painter, frame, resizing, "selectedGradientStart", "selectedGradientEnd",
                    {0, 35}, {186, 35});
}
