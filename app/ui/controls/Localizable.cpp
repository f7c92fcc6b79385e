/*
 * Turns translation keys stored in "locKey" properties into visible texts. applyLocKeys walks a
 * screen and all objects under it. It sends string lists on tables and trees to setHeaders and
 * every other key to setLocKey, which picks what to set by the object's kind. localized() is the
 * single lookup into the main bundle that all of them use. Each applied property is cleared, so a
 * second run finds nothing to translate again.
 */
#include "app/ui/controls/Localizable.hpp"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVariant>

#include "app/ui/controls/FlatButton.hpp"
#include "platform/foundation/Bundle.hpp"

namespace ui {
namespace {

// The tab widget whose page `widget` is, with the page's index.
std::pair<QTabWidget*, int> tabOf(QWidget* widget) {
  // A QTabWidget keeps its pages in an internal QStackedWidget, so a page's grandparent is the tab
  // widget. Anything else yields {nullptr, -1}.
  auto* stack = qobject_cast<QStackedWidget*>(widget->parentWidget());
  if (!stack) return {nullptr, -1};
  auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
  if (!tabs) return {nullptr, -1};
  return {tabs, tabs->indexOf(widget)};
}

void setHeaders(QObject* object, const QStringList& keys) {
  if (auto* table = qobject_cast<QTableWidget*>(object)) {
    // Only the columns both lists cover are set. With 3 keys and 5 columns, columns 3 and 4 keep
    // their headers, and extra keys are ignored.
    for (int column = 0; column < keys.size() && column < table->columnCount(); ++column) {
      // A table column without a header item gets a new one, which the table takes ownership of,
      // so the text has somewhere to go.
      if (!table->horizontalHeaderItem(column))
        table->setHorizontalHeaderItem(column, new QTableWidgetItem);
      table->horizontalHeaderItem(column)->setText(localized(keys[column].toStdString()));
    }
  } else if (auto* tree = qobject_cast<QTreeWidget*>(object)) {
    // A tree always has a header item, so no item is created here.
    QTreeWidgetItem* header = tree->headerItem();
    for (int column = 0; column < keys.size() && column < tree->columnCount(); ++column) {
      header->setText(column, localized(keys[column].toStdString()));
    }
  }
}

}  // namespace

QString localized(std::string_view key) {
  return QString::fromStdString(
      platform::foundation::Bundle::mainBundle()->localizedString(key, ""));
}

void setLocKey(QObject* object, const QString& key, const QWidget* screen) {
  QString text = localized(key.toStdString());
  // FlatButton is tested first because it is also a QWidget. It goes through its own setLocKey,
  // which sets the title colour as well as the text.
  if (auto* button = qobject_cast<FlatButton*>(object)) {
    button->setLocKey(key);
  } else if (object == screen) {
    static_cast<QWidget*>(object)->setWindowTitle(text);
  } else if (auto* label = qobject_cast<QLabel*>(object)) {
    label->setText(text);
  } else if (auto* edit = qobject_cast<QLineEdit*>(object)) {
    edit->setText(text);
  } else if (auto* action = qobject_cast<QAction*>(object)) {
    action->setText(text);
  } else if (auto* menu = qobject_cast<QMenu*>(object)) {
    menu->setTitle(text);
  } else if (auto* widget = qobject_cast<QWidget*>(object)) {
    auto [tabs, index] = tabOf(widget);
    if (tabs && index >= 0) tabs->setTabText(index, text);
  }
}

void applyLocKeys(QWidget* screen) {
  if (!screen) return;
  QList<QObject*> objects{screen};
  // findChildren is recursive, so nested widgets, actions and menus are all reached. The screen
  // itself is first in the list.
  objects += screen->findChildren<QObject*>();
  for (QObject* object : objects) {
    // A class with a locKey property of its own (FlatButton) took its key
    // while loading; only dynamic properties are left to apply.
    if (object->metaObject()->indexOfProperty(kLocKeyProperty) >= 0) continue;
    QVariant value = object->property(kLocKeyProperty);
    if (!value.isValid()) continue;
    if (value.typeId() == QMetaType::QStringList &&
        (qobject_cast<QTableWidget*>(object) || qobject_cast<QTreeWidget*>(object))) {
      setHeaders(object, value.toStringList());
    } else {
      setLocKey(object, value.toString(), screen);
    }
    // Setting an invalid QVariant removes the dynamic property, so a later run does not treat the
    // translated text as a key.
    object->setProperty(kLocKeyProperty, QVariant());
  }
}

}  // namespace ui
