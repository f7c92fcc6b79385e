// A flat, rounded, single-colour button: its background fills the whole
// button with corners of `cornerRadius`; a disabled button shows the
// background blended 60 % with the named colour "buttonColorDisabled"; a
// pressed one 20 % with black. The title is drawn inside the bounds inset by
// `paddingX` and `paddingY`, in `titleColor`, centred. All properties can be
// set from Qt Designer.
#pragma once

#include <QColor>
#include <QPushButton>
#include <optional>

namespace ui {

// NSColor's blendedColor(withFraction:of:): each RGBA channel
// (1 - fraction) * a + fraction * b.
QColor blendedColor(const QColor& a, double fraction, const QColor& b);

class FlatButton : public QPushButton {
  Q_OBJECT
  Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius)
  Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
  Q_PROPERTY(QString backgroundColorName READ backgroundColorName WRITE setBackgroundColorName)
  Q_PROPERTY(double paddingX READ paddingX WRITE setPaddingX)
  Q_PROPERTY(double paddingY READ paddingY WRITE setPaddingY)
  Q_PROPERTY(QColor titleColor READ titleColor WRITE setTitleColor)
  Q_PROPERTY(QString locKey READ locKey WRITE setLocKey)

 public:
  explicit FlatButton(QWidget* parent = nullptr);
  explicit FlatButton(const QString& text, QWidget* parent = nullptr);

  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double radius);
  QColor backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const QColor& colour);
  // Sets the background to the bundle's named colour `name` (Colors.plist),
  // where the application's button colours are kept; a name the bundle lacks
  // leaves the background as it was. Reading gives the name last set.
  QString backgroundColorName() const { return backgroundColorName_; }
  void setBackgroundColorName(const QString& name);
  double paddingX() const { return paddingX_; }
  void setPaddingX(double padding);
  double paddingY() const { return paddingY_; }
  void setPaddingY(double padding);

  // Reading gives white, whatever was written (as the original control does);
  // writing sets the colour the title is drawn in, centred.
  QColor titleColor() const { return Qt::white; }
  void setTitleColor(const QColor& colour);
  void setTitleColor(std::optional<QColor> colour);
  // The colour the title is drawn in; none draws it in the palette's colour.
  std::optional<QColor> drawnTitleColor() const { return titleColor_; }

  // Sets the title to the translation of `key`, then the title colour to the
  // named colour "whileTextColor" (none when the bundle lacks it). Reading
  // gives nothing.
  QString locKey() const { return {}; }
  void setLocKey(const QString& key);

  // The colour the background is filled with now (enabled, disabled, pressed).
  QColor currentBackgroundColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double cornerRadius_ = 5;
  QColor backgroundColor_ = QColor(0, 0, 255);
  QString backgroundColorName_;
  double paddingX_ = 0;
  double paddingY_ = 0;
  std::optional<QColor> titleColor_;
};

}  // namespace ui
