// Localising the screens: a "locKey" dynamic property, set in Qt Designer on
// labels and line edits (text fields), actions (menu items), menus, table and
// tree widgets (their column headers: a string list, one key per column), tab
// pages (their tab labels), the screen's own widget (its window title) and
// FlatButton. applyLocKeys, run right after setupUi, replaces each text with
// the translation of its key from the main bundle's Localizable.strings.
#pragma once

#include <QString>
#include <string_view>

class QObject;
class QWidget;

namespace ui {

inline constexpr const char* kLocKeyProperty = "locKey";

// The translation of `key` in the main bundle's default table; a key without
// translation gives the key itself, the empty key the empty text.
QString localized(std::string_view key);

// Sets the text that `object`'s kind shows (the table above) to the
// translation of `key`. `screen` is the widget whose window title a key on
// itself sets. Objects of other kinds (plain buttons among them) are left as
// they are.
void setLocKey(QObject* object, const QString& key, const QWidget* screen = nullptr);

// Applies every "locKey" property on `screen` and the objects under it, then
// removes the property: reading it afterwards gives nothing.
void applyLocKeys(QWidget* screen);

}  // namespace ui
