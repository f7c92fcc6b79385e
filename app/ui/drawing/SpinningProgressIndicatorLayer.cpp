/*
 * Draws a progress indicator in two modes. Indeterminate: once started, the timer calls
 * advancePosition every kStepMs, which stamps the next fin with the clock's elapsed time.
 * paintEvent then asks presentedOpacity for each fin, which fades it from 1 to its resting opacity
 * over kFadeMs. Fin geometry comes from layOutFins, which records the size it used in laidOutFor_,
 * so resize, paint and finLayers all re-lay out whenever the size has changed. Determinate: a
 * circle outline and a clockwise pie of doubleValue_ / maxValue_. Fins have no colour until
 * setColor has run, and fins without a colour are skipped.
 */
#include "app/ui/drawing/SpinningProgressIndicatorLayer.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <algorithm>
#include <cmath>

SpinningProgressIndicatorLayer::SpinningProgressIndicatorLayer(QWidget* parent)
    : QWidget(parent), animationTimer_(new QTimer(this)) {
  animationTimer_->setInterval(kStepMs);
  connect(animationTimer_, &QTimer::timeout, this,
          &SpinningProgressIndicatorLayer::advancePosition);
  // The clock runs from construction, so every litAtMs stamp and every fade measurement share one
  // origin.
  clock_.start();
}

SpinningProgressIndicatorLayer::~SpinningProgressIndicatorLayer() {
  foreColor_.reset();
  for (auto& fin : finLayers_) fin.backgroundColor.reset();
  stopAnimation();
  finLayers_.clear();
}

void SpinningProgressIndicatorLayer::startAnimation() {
  isRunning_ = true;
  animationTimer_->start();
  update();
}

void SpinningProgressIndicatorLayer::stopAnimation() {
  isRunning_ = false;
  animationTimer_->stop();
  update();
}

void SpinningProgressIndicatorLayer::setDeterminate(bool determinate) {
  isDeterminate_ = determinate;
  update();
}

void SpinningProgressIndicatorLayer::setDoubleValue(double value) {
  doubleValue_ = value;
  update();
}

void SpinningProgressIndicatorLayer::setMaxValue(double maximum) {
  maxValue_ = maximum;
  update();
}

void SpinningProgressIndicatorLayer::setColor(const QColor& color) {
  foreColor_ = color;
  for (auto& fin : finLayers_) fin.backgroundColor = color;
  update();
}

void SpinningProgressIndicatorLayer::setNumberOfFins(int count) {
  // A negative count clamps to zero; with no fins, advancePosition returns at once and nothing is
  // drawn.
  numFins_ = std::max(0, count);
  finLayers_.assign(static_cast<std::size_t>(numFins_), Fin{});
  for (int i = 0; i < numFins_; ++i) {
    auto& fin = finLayers_[static_cast<std::size_t>(i)];
    // Fins are spread evenly round the ring; for example, 12 fins sit at 0, 30, 60 … 330 degrees.
    fin.rotation = 360.0 * i / numFins_;
    fin.opacity = fadeDownOpacity_;
    fin.backgroundColor = foreColor_;
  }
  // The next advance lights fin 1, so fin 0 lights only after the first wrap round the ring.
  fposition_ = 0;
  layOutFins();
  update();
}

const std::vector<SpinningProgressIndicatorLayer::Fin>& SpinningProgressIndicatorLayer::finLayers()
    const {
  // Reading can re-lay out, which is why the fins and laidOutFor_ are mutable.
  layOutFinsIfResized();
  return finLayers_;
}

void SpinningProgressIndicatorLayer::layOutFinsIfResized() const {
  if (laidOutFor_ != size()) layOutFins();
}

void SpinningProgressIndicatorLayer::layOutFins() const {
  laidOutFor_ = size();
  const qreal minSide = std::min(width(), height());
  const QPointF centre(width() * 0.5, height() * 0.5);
  for (auto& fin : finLayers_) {
    // For a 40 × 60 widget, minSide is 40, so each fin is 3.8 wide and 12 tall, with a corner
    // radius of 1.9 (fully round ends).
    fin.bounds = QRectF(0, 0, 0.095 * minSide, 0.3 * minSide);
    // The fin's bottom edge sits 0.63 of its height out from the centre.
    fin.anchorPoint = QPointF(0.5, -0.63);
    fin.position = centre;
    fin.cornerRadius = fin.bounds.width() / 2;
  }
}

void SpinningProgressIndicatorLayer::advancePosition() {
  if (finLayers_.empty()) return;
  ++fposition_;
  // Past the last fin the position wraps back to 0; a negative position also restarts at 0.
  if (fposition_ >= static_cast<int>(finLayers_.size()) || fposition_ < 0) fposition_ = 0;
  auto& fin = finLayers_[static_cast<std::size_t>(fposition_)];
  // Lit at once, then fading down to the resting opacity.
  fin.litAtMs = clock_.elapsed();
  // The target is reset to the resting opacity, so the fade always ends at fadeDownOpacity_.
  fin.opacity = fadeDownOpacity_;
  update();
}

qreal SpinningProgressIndicatorLayer::presentedOpacity(const Fin& fin) const {
  // A fin that has never been lit shows its resting opacity, with no fade.
  if (fin.litAtMs < 0) return fin.opacity;
  const qreal progress =
      std::clamp(static_cast<qreal>(clock_.elapsed() - fin.litAtMs) / kFadeMs, 0.0, 1.0);
  // With a resting opacity of 0.05 and 125 of the 250 ms gone, progress is 0.5 and the result is 1
  // − 0.95 × 0.5 = 0.525.
  return 1 - (1 - fin.opacity) * progress;
}

void SpinningProgressIndicatorLayer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOutFins();
}

void SpinningProgressIndicatorLayer::paintEvent(QPaintEvent* /*event*/) {
  layOutFinsIfResized();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre(width() * 0.5, height() * 0.5);

  if (!isDeterminate_) {
    for (const auto& fin : finLayers_) {
      if (!fin.backgroundColor) continue;
      painter.save();
      painter.translate(fin.position);
      painter.rotate(fin.rotation);
      // The anchor is measured up from the fin's bottom edge; the painter's
      // y points down.
      const qreal w = fin.bounds.width();
      const qreal h = fin.bounds.height();
      // With anchor (0.5, −0.63) and h = 12, the bar is centred on x and runs from y = −19.56 to
      // −7.56, above the centre before rotation.
      const QRectF bar(-fin.anchorPoint.x() * w, fin.anchorPoint.y() * h - h, w, h);
      painter.setOpacity(presentedOpacity(fin));
      painter.setPen(Qt::NoPen);
      painter.setBrush(*fin.backgroundColor);
      painter.drawRoundedRect(bar, fin.cornerRadius, fin.cornerRadius);
      painter.restore();
    }
    return;
  }

  if (!foreColor_) return;
  const qreal size = std::min(width(), height());
  // For a 100-pixel side, the line width is 2 and the radius is 98 / 2.1 ≈ 46.7, which leaves a
  // little room inside the widget.
  const qreal lineWidth = 0.01 * size + 1;
  const qreal radius = (size - lineWidth) / 2.1;
  painter.setPen(QPen(*foreColor_, lineWidth));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(centre, radius, radius);

  // The share of a full turn; a maximum of 0 or anything not a number shows
  // no pie rather than dividing by zero.
  double share = (maxValue_ > 0 && doubleValue_ > 0) ? doubleValue_ / maxValue_ : 0;
  if (!(share > 0)) return;
  share = std::min(share, 1.0);
  // The pie stops two line widths inside the outline, leaving a gap between them.
  const qreal inner = radius - 2 * lineWidth;
  QPainterPath pie;
  pie.moveTo(centre);
  pie.lineTo(centre.x(), centre.y() - inner);
  // The arc starts at 90° (the top), and a negative sweep runs clockwise; a share of 0.25 sweeps
  // −90°, ending at three o'clock.
  pie.arcTo(QRectF(centre.x() - inner, centre.y() - inner, 2 * inner, 2 * inner), 90, -360 * share);
  pie.closeSubpath();
  pie.setFillRule(Qt::WindingFill);
  painter.setPen(Qt::NoPen);
  painter.setBrush(*foreColor_);
  painter.drawPath(pie);
}
