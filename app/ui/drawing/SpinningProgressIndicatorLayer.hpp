// A progress indicator in two modes: indeterminate, a ring of fins of which
// one at a time lights up and fades; determinate, a circle outline with a pie
// that fills clockwise from the top in proportion to its value.
//
// A new indicator is stopped, has no fins and no colour: a screen gives it a
// number of fins and a colour, then starts it, or switches it to determinate
// and sets a maximum and a value. Promotable in .ui files (header
// "app/ui/drawing/SpinningProgressIndicatorLayer.hpp").
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QWidget>
#include <optional>
#include <vector>

class QTimer;

class SpinningProgressIndicatorLayer : public QWidget {
  Q_OBJECT

 public:
  // One fin: a small rounded bar whose anchor point (in units of its own
  // size, y up from its bottom edge) sits at `position`, turned by `rotation`
  // degrees clockwise from pointing up.
  struct Fin {
    QRectF bounds;
    QPointF anchorPoint;
    QPointF position;
    qreal cornerRadius = 0;
    qreal rotation = 0;
    qreal opacity = 0;  // the value the fin settles at
    std::optional<QColor> backgroundColor;
    qint64 litAtMs = -1;  // when it was last lit; it fades from 1 after that
  };

  // How long a lit fin takes to fade down, and the step of the animation.
  static constexpr int kFadeMs = 250;
  static constexpr int kStepMs = 50;

  explicit SpinningProgressIndicatorLayer(QWidget* parent = nullptr);
  ~SpinningProgressIndicatorLayer() override;

  // Runs the fin animation / stops it (the timer stops with it).
  void startAnimation();
  void stopAnimation();
  bool isRunning() const { return isRunning_; }

  void setDeterminate(bool determinate);
  bool isDeterminate() const { return isDeterminate_; }
  // The pie shows doubleValue / maxValue of a full turn; a maximum of 0 (or
  // a value of 0 or below) shows an empty pie, a value above it a full one.
  void setDoubleValue(double value);
  double doubleValue() const { return doubleValue_; }
  void setMaxValue(double maximum);
  double maxValue() const { return maxValue_; }

  // The colour of the fins and the pie; without one nothing is drawn.
  void setColor(const QColor& color);
  const std::optional<QColor>& color() const { return foreColor_; }

  // Replaces the fins by `count` new ones (none for 0 or below), laid out
  // for the current size, unlit.
  void setNumberOfFins(int count);
  int numFins() const { return numFins_; }
  // The fins, laid out for the indicator's current size.
  const std::vector<Fin>& finLayers() const;
  // The fin lit last.
  int fposition() const { return fposition_; }

  // The fin's opacity as shown now, while it fades.
  qreal presentedOpacity(const Fin& fin) const;

 public slots:
  // Lights the next fin round the ring; nothing without fins.
  void advancePosition();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Lays the fins out for the current size. A hidden widget that is resized
  // gets its resize event only when shown, so painting and reading the fins
  // check the size too.
  void layOutFins() const;
  void layOutFinsIfResized() const;

  bool isRunning_ = false;
  bool isDeterminate_ = false;
  double maxValue_ = 0;
  double doubleValue_ = 0;
  QTimer* animationTimer_ = nullptr;
  int fposition_ = 0;
  std::optional<QColor> foreColor_;
  qreal fadeDownOpacity_ = 0.05;
  int numFins_ = 0;
  mutable std::vector<Fin> finLayers_;
  mutable QSize laidOutFor_;
  QElapsedTimer clock_;
};
