// The coloured buttons' white titles are readable: each button colour of the
// bundle's Colors.plist, and each enabled button as the screens show it,
// reaches a contrast of 4.5:1 against its title colour.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/ui/controls/FlatButton.hpp"
#include "app/ui/feedback/FeedbackViewController.hpp"
#include "app/ui/mountfailed/MountFailedViewController.hpp"
#include "platform/appkit/NamedColor.hpp"
#include "tests/application/AppTestEnvironment.hpp"
#include "tests/ui_support/Contrast.hpp"

namespace {

using apptest::AppTest;
using uitest::contrastRatio;
using uitest::kMinimumTextContrast;

TEST(ContrastRatio, AgreesWithTheGuidelinesFigures) {
  EXPECT_NEAR(contrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
  EXPECT_NEAR(contrastRatio(Qt::white, Qt::white), 1.0, 1e-9);
  EXPECT_NEAR(contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
  // The repair button's colour before it was darkened.
  EXPECT_NEAR(contrastRatio(QColor(230, 126, 34), Qt::white), 2.85, 0.01);
}

class ButtonContrastTest : public AppTest {};

TEST_F(ButtonContrastTest, EveryButtonColourReadsAgainstTheWhiteTitle) {
  const auto title = appkit::namedColor("whileTextColor");
  ASSERT_TRUE(title.has_value());
  struct Case {
    const char* name;
    const char* usedBy;
  };
  const Case cases[] = {
      {"buttonColorOpen", "the main screen's Open"},
      {"buttonColorNeutral", "Mount/Unmount, the grey repair, the feedback form's Cancel"},
      {"buttonColorRepair", "the main screen's Repair"},
      {"buttonColorErase", "the main screen's Erase"},
      {"buttonColorSend", "the feedback form's Send"},
      {"buttonColorFix", "the mount-failed window's Repair Disk"},
      {"buttonColorSecondary", "the mount-failed window's Instructions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.usedBy);
    const auto colour = appkit::namedColor(c.name);
    ASSERT_TRUE(colour.has_value());
    EXPECT_GE(contrastRatio(*colour, *title), kMinimumTextContrast) << colour->name().toStdString();
  }
}

// What the screens draw: each enabled button's background against the
// colour its title is drawn in.
TEST_F(ButtonContrastTest, TheFeedbackFormAndTheMountFailedWindowDrawReadableButtons) {
  FeedbackViewController form;
  MountFailedViewController window;
  for (QWidget* screen : {static_cast<QWidget*>(&form), static_cast<QWidget*>(&window)}) {
    const auto buttons = screen->findChildren<ui::FlatButton*>();
    ASSERT_FALSE(buttons.isEmpty());
    for (auto* button : buttons) {
      SCOPED_TRACE(button->objectName().toStdString());
      ASSERT_TRUE(button->isEnabled());
      const QColor title =
          button->drawnTitleColor().value_or(button->palette().buttonText().color());
      EXPECT_GE(contrastRatio(button->currentBackgroundColor(), title), kMinimumTextContrast)
          << button->currentBackgroundColor().name().toStdString();
    }
  }
}

}  // namespace
