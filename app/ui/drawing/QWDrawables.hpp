// The application's pictures, drawn as code: pane and row backgrounds, the
// disk cell's usage bar and status dot, an image-button background and the
// two illustrations of the driver guidance screens.
//
// Every member draws with the painter it is given (none: nothing is drawn) on
// a design canvas of its own, whose points have their origin at the bottom
// left and the y axis pointing up; a view flips its painter once
// (translate(0, height()); scale(1, -1)) and passes its bounds. The canvas is
// mapped onto `frame` by the `ResizingBehavior` whose raw value is
// `resizing`; a raw value outside 0…3 draws nothing. Named colours are looked
// up at every call; when one is missing the member stops there and leaves
// the painter as it found it.
#pragma once

#include <QRectF>
#include <cstdint>
#include <optional>

class QPainter;

class QWDrawables {
 public:
  enum class ResizingBehavior : std::int64_t {
    aspectFit = 0,   // uniform scale by the smaller axis ratio: the whole canvas fits
    aspectFill = 1,  // uniform scale by the larger axis ratio: the canvas covers the frame
    stretch = 2,     // each axis by its own ratio
    center = 3,      // no scaling
  };

  // The case for a raw value; none for anything outside 0…3.
  static std::optional<ResizingBehavior> resizingBehavior(std::int64_t raw);

  // The rectangle the canvas `design` (origin 0, 0) is drawn on inside
  // `target`: `design` itself when `target` equals it or is the zero
  // rectangle, else the standardised canvas scaled by the behaviour's factors
  // and centred in `target`. The factors are absolute values, so a target
  // with a negative width or height still gets a picture of positive size.
  static QRectF apply(ResizingBehavior behavior, const QRectF& design, const QRectF& target);

  // Master pane background, canvas 186 × 350.
  static void drawMasterGradientBgWithFrame(QPainter* painter, const QRectF& frame,
                                            std::int64_t resizing);
  // Detail pane background with its usage bar, canvas 490 × 350. `used` is
  // the used fraction (clamped to 0…1, NaN counts as 0); the used part shows
  // above 0.01, the track when `showBar`.
  static void drawDetailGradientBgWithFrame(QPainter* painter, const QRectF& frame,
                                            std::int64_t resizing, double used, bool showBar);
  // Disk cell decorations, canvas 186 × 68: usage bar and status dot.
  static void drawDiskCellUnmountedWithFrame(QPainter* painter, const QRectF& frame,
                                             std::int64_t resizing, double used, bool showBar);
  static void drawDiskCellMountedWithFrame(QPainter* painter, const QRectF& frame,
                                           std::int64_t resizing, double used, bool showBar);
  // Rounded image-button background, canvas 71 × 25; the disabled one is the
  // enabled one at alpha 0.651, composited as one group.
  static void drawImageButtonBgEnabledWithFrame(QPainter* painter, const QRectF& frame,
                                                std::int64_t resizing);
  static void drawImageButtonBgDisabledWithFrame(QPainter* painter, const QRectF& frame,
                                                 std::int64_t resizing);
  // Disk row backgrounds, canvas 186 × 70.
  static void drawDiskUnmountedGradientBgWithFrame(QPainter* painter, const QRectF& frame,
                                                   std::int64_t resizing);
  static void drawDiskMountedGradientBgWithFrame(QPainter* painter, const QRectF& frame,
                                                 std::int64_t resizing);
  static void drawDiskSelectedGradientBgWithFrame(QPainter* painter, const QRectF& frame,
                                                  std::int64_t resizing);
  // Guidance illustrations, canvas 648 × 420.
  static void drawTAllowKextWithFrame(QPainter* painter, const QRectF& frame,
                                      std::int64_t resizing);
  static void drawTRestartWithFrame(QPainter* painter, const QRectF& frame, std::int64_t resizing);
};
