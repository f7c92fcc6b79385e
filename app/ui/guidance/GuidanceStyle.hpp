// What the three driver guidance screens share: the guidance button look,
// texts looked up with a default, and the popover switch from one screen to
// another through the application delegate.
#pragma once

#include <QColor>
#include <QString>
#include <functional>
#include <memory>
#include <string_view>

class QAbstractButton;
class QWidget;

namespace guidance {

// sRGB 140/255, 183/255, 228/255.
QColor buttonColor();

// The guidance button: the guidance colour behind it and corner radius 16.
void styleButton(QAbstractButton* button);

// The translation of `key` in the main bundle's default table; `value` when
// the table has none, the key itself when `value` is empty too.
QString text(std::string_view key, std::string_view value = {});

// Closes the popover (and its windows), puts a new popover with a fresh
// screen from `factory` in its place and shows it.
void switchPopoverTo(const std::function<std::unique_ptr<QWidget>()>& factory);

// Closes the popover; its content stays.
void closePopover();

}  // namespace guidance
