/*
 * Checks localisation by key against the fixture's strings table. After setupUi, applyLocKeys
 * gives a translated text to each kind of object in the form that carries a locKey; a key without
 * a translation stays as it is, and a plain button keeps its own text. The flat button also gets
 * the bundle's whileTextColor and a corner radius of 8. Afterwards the locKey property reads empty
 * on each object checked. Further tests cover setLocKey on a menu and with an empty key,
 * localized's fallback to the key, and a flat button whose bundle has no colour table.
 */
#include "app/ui/controls/Localizable.hpp"

#include <QAction>
#include <QMenu>
#include <QTabWidget>

#include "app/ui/controls/FlatButton.hpp"
#include "tests/ui_controls/ControlsFixture.hpp"
#include "ui_LocalizedForm.h"

using uitest::ControlsTest;

TEST_F(ControlsTest, ApplyAfterSetupUiTranslatesEveryKindAndKeepsNothing) {
  QWidget screen;
  Ui::LocalizedForm form;
  form.setupUi(&screen);
  ui::applyLocKeys(&screen);

  EXPECT_EQ(screen.windowTitle(), "Localised Title");
  EXPECT_EQ(form.label->text(), "Localised Label");
  EXPECT_EQ(form.untranslated->text(), "Form.NoTranslation");
  EXPECT_EQ(form.field->text(), "Localised Field");
  EXPECT_EQ(form.plainButton->text(), "Plain");  // plain buttons have no locKey
  EXPECT_EQ(form.flatButton->text(), "Go");
  EXPECT_EQ(form.flatButton->drawnTitleColor(), uitest::kWhileTextColor);
  EXPECT_EQ(form.flatButton->cornerRadius(), 8.0);
  EXPECT_EQ(form.tabs->tabText(0), "Localised Tab");
  EXPECT_EQ(form.table->horizontalHeaderItem(0)->text(), "Name");
  EXPECT_EQ(form.table->horizontalHeaderItem(1)->text(), "Value");
  EXPECT_EQ(form.menuAction->text(), "Localised Action");

  // Reading locKey afterwards gives nothing, on every kind.
  for (QObject* object :
       std::initializer_list<QObject*>{&screen, form.label, form.field, form.flatButton,
                                       form.firstTab, form.table, form.menuAction}) {
    // The property is read by the same name applyLocKeys uses, so an empty string shows it was
    // cleared.
    EXPECT_TRUE(object->property(ui::kLocKeyProperty).toString().isEmpty())
        << object->objectName().toStdString();
  }
}

TEST_F(ControlsTest, SetLocKeyOnMenusAndEmptyKeys) {
  QMenu menu;
  ui::setLocKey(&menu, "Form.Menu");
  EXPECT_EQ(menu.title(), "Localised Menu");
  QAction action("x");
  ui::setLocKey(&action, "");
  EXPECT_EQ(action.text(), "");
  // A key missing from the table comes back unchanged, and an empty key gives an empty string.
  EXPECT_EQ(ui::localized("Missing.Key"), "Missing.Key");
  EXPECT_EQ(ui::localized(""), "");
}

TEST_F(ControlsTest, FlatButtonLocKeyWithoutWhileTextColourLeavesTheTitleUncoloured) {
  makeBundle(false);
  ui::FlatButton button;
  button.setLocKey("Form.Button");
  EXPECT_EQ(button.text(), "Go");
  // Without whileTextColor in the bundle, no title colour is set, and locKey still reads empty
  // after setLocKey.
  EXPECT_EQ(button.drawnTitleColor(), std::nullopt);
  EXPECT_EQ(button.locKey(), QString());
}
