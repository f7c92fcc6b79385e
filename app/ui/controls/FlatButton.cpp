/*
 * Paints a flat push button as a rounded rectangle filled with a colour that depends on its state,
 * then hands title drawing to FlatButtonCell inside the padded bounds. Each setter stores its
 * value and calls update(), so the next paint uses it. The title colour and background can come
 * from the bundle's named colours. blendedColor is the channel-wise mix used for the disabled and
 * pressed looks.
 */
#include "app/ui/controls/FlatButton.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

#include "app/ui/controls/FlatButtonCell.hpp"
#include "app/ui/controls/Localizable.hpp"
#include "platform/appkit/NamedColor.hpp"

namespace ui {

QColor blendedColor(const QColor& a, double fraction, const QColor& b) {
  auto mix = [fraction](double x, double y) { return (1 - fraction) * x + fraction * y; };
  return QColor::fromRgbF(static_cast<float>(mix(a.redF(), b.redF())),
                          static_cast<float>(mix(a.greenF(), b.greenF())),
                          static_cast<float>(mix(a.blueF(), b.blueF())),
                          static_cast<float>(mix(a.alphaF(), b.alphaF())));
}

// Both constructors make the button flat so the style draws no raised bevel under the custom fill.
FlatButton::FlatButton(QWidget* parent) : QPushButton(parent) { setFlat(true); }

FlatButton::FlatButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  setFlat(true);
}

void FlatButton::setCornerRadius(double radius) {
  cornerRadius_ = radius;
  update();
}

void FlatButton::setBackgroundColor(const QColor& colour) {
  backgroundColor_ = colour;
  update();
}

// The name is kept even when the lookup fails, so reading the property gives back what was
// written.
void FlatButton::setBackgroundColorName(const QString& name) {
  backgroundColorName_ = name;
  if (auto colour = appkit::namedColor(name.toStdString())) setBackgroundColor(*colour);
}

void FlatButton::setPaddingX(double padding) {
  paddingX_ = padding;
  update();
}

void FlatButton::setPaddingY(double padding) {
  paddingY_ = padding;
  update();
}

// Wraps the colour in an optional and forwards it, so both overloads end in the same
// store-and-update path.
void FlatButton::setTitleColor(const QColor& colour) { setTitleColor(std::optional(colour)); }

void FlatButton::setTitleColor(std::optional<QColor> colour) {
  titleColor_ = colour;
  update();
}

void FlatButton::setLocKey(const QString& key) {
  setText(localized(key.toStdString()));
  setTitleColor(appkit::namedColor("whileTextColor"));
}

// Disabled is checked before pressed, so a disabled button never shows the pressed shade.
QColor FlatButton::currentBackgroundColor() const {
  if (!isEnabled()) {
    // The colour is a packaging requirement; without it the plain background shows.
    std::optional<QColor> disabled = appkit::namedColor("buttonColorDisabled");
    return disabled ? blendedColor(backgroundColor_, 0.6, *disabled) : backgroundColor_;
  }
  if (isDown()) return blendedColor(backgroundColor_, 0.2, Qt::black);
  return backgroundColor_;
}

void FlatButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath outline;
  // The rounded fill covers the whole widget rect, not the padded inset.
  outline.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
  painter.fillPath(outline, currentBackgroundColor());
  // toAlignedRect rounds the fractional inset outward to whole pixels before the title is laid
  // out.
  QRectF inset = QRectF(rect()).adjusted(paddingX_, paddingY_, -paddingX_, -paddingY_);
  FlatButtonCell::drawTitle(painter, text(), inset.toAlignedRect(), *this);
}

}  // namespace ui
