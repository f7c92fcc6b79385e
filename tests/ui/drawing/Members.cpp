/*
 * Builds the table of the eleven drawables once, on first call, and returns it by reference. Each
 * entry holds a name, a design canvas size, a flag for whether the picture reads named colours,
 * and a draw callback taking a painter, a frame and a raw resizing value. Drawing functions that
 * take two more arguments are wrapped in lambdas that fix those arguments, so every entry has the
 * same callable type.
 */
#include "tests/ui/drawing/Members.hpp"

#include "app/ui/drawing/QWDrawables.hpp"

namespace drawingtest {

const std::vector<Member>& members() {
  using D = QWDrawables;
  static const std::vector<Member> all = {
      {"masterGradientBg", {186, 350}, false, &D::drawMasterGradientBgWithFrame},
      {"detailGradientBg",
       {490, 350},
       true,
       [](QPainter* p, const QRectF& f, std::int64_t r) {
         // The detail background's draw call takes two further arguments. The lambda fixes them at
         // 0.5 and true so the entry fits the three-argument draw signature.
         D::drawDetailGradientBgWithFrame(p, f, r, 0.5, true);
       }},
      {"diskCellUnmounted",
       {186, 68},
       true,
       [](QPainter* p, const QRectF& f, std::int64_t r) {
         // This is the same wrapping as the mounted cell below, except that false is passed last
         // where the mounted cell passes true.
         D::drawDiskCellUnmountedWithFrame(p, f, r, 0.5, false);
       }},
      {"diskCellMounted",
       {186, 68},
       true,
       [](QPainter* p, const QRectF& f, std::int64_t r) {
         D::drawDiskCellMountedWithFrame(p, f, r, 0.5, true);
       }},
      {"imageButtonBgEnabled", {71, 25}, false, &D::drawImageButtonBgEnabledWithFrame},
      {"imageButtonBgDisabled", {71, 25}, false, &D::drawImageButtonBgDisabledWithFrame},
      {"diskUnmountedGradientBg", {186, 70}, true, &D::drawDiskUnmountedGradientBgWithFrame},
      {"diskMountedGradientBg", {186, 70}, true, &D::drawDiskMountedGradientBgWithFrame},
      {"diskSelectedGradientBg", {186, 70}, true, &D::drawDiskSelectedGradientBgWithFrame},
      {"tAllowKext", {648, 420}, true, &D::drawTAllowKextWithFrame},
      {"tRestart", {648, 420}, true, &D::drawTRestartWithFrame},
  };
  return all;
}

}  // namespace drawingtest
