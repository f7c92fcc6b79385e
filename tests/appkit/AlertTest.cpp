/*
 * Tests the Qt message-box presenter, which answers 1000 plus the index of the clicked button and
 * treats Escape as the cancelling button. It also tests the scripted presenter, which answers
 * expected alerts and fails the test on any other. The helpers queue a zero-delay timer before
 * runModal blocks. That timer then fires inside the modal loop and acts on the box.
 */
#include "platform/appkit/Alert.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <optional>

#include "platform/appkit/testing/ScriptedAlerts.hpp"

using appkit::Alert;

namespace {

// Clicks the button titled `title` of the message box once it is up.
void clickWhenShown(const QString& title) {
  // The lambda captures the title by value, because it may run after the caller's reference is
  // gone.
  QTimer::singleShot(0, [title] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The box is not up yet, so it queues itself again for the next pass of the event loop. It
    // keeps retrying until runModal has shown the box.
    if (!box) return clickWhenShown(title);
    for (QAbstractButton* button : box->buttons()) {
      // Clicks every button whose text matches; the test titles are unique, so only one matches.
      if (button->text() == title) button->click();
    }
  });
}

// Presses Escape on the message box once it is up.
void escapeWhenShown() {
  QTimer::singleShot(0, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return escapeWhenShown();
    QTest::keyClick(box, Qt::Key_Escape);
  });
}

}  // namespace

// With no cancel button named, Escape answers 1001, the second button. A named index within range,
// such as 2 of three buttons, gives 1002. An index past the end, such as 5 of two buttons, falls
// back to 1001.
TEST(MessageBoxPresenter, EscapePressesTheCancellingButton) {
  appkit::MessageBoxPresenter presenter;
  struct Case {
    const char* name;
    std::vector<std::string> buttons;
    std::optional<std::size_t> cancelButton;
    long answer;
  } cases[] = {
      {"the second by default", {"Email", "Send"}, std::nullopt, 1001},
      {"the one the alert names", {"Email", "Send", "Cancel"}, 2, 1002},
      {"a name past the buttons falls back to the second", {"A", "B"}, 5, 1001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Alert alert{appkit::AlertStyle::Informational, "Title", "", c.buttons};
    alert.cancelButton = c.cancelButton;
    escapeWhenShown();
    EXPECT_EQ(presenter.runModal(alert), c.answer);
  }
}

// One alert is reused for the three clicks: First gives 1000, Second 1001 and Third 1002.
TEST(MessageBoxPresenter, AnswersThousandPlusTheButtonIndex) {
  appkit::MessageBoxPresenter presenter;
  Alert alert{appkit::AlertStyle::Informational, "Title", "More", {"First", "Second", "Third"}};
  struct Case {
    const char* click;
    long answer;
  } cases[] = {{"First", 1000}, {"Second", 1001}, {"Third", 1002}};
  for (const auto& c : cases) {
    clickWhenShown(c.click);
    EXPECT_EQ(presenter.runModal(alert), c.answer) << c.click;
  }
}

// An empty button list still shows an OK button, and clicking it gives 1000.
TEST(MessageBoxPresenter, AlertWithoutButtonsHasOneOkButton) {
  appkit::MessageBoxPresenter presenter;
  clickWhenShown("OK");
  EXPECT_EQ(presenter.runModal(Alert{appkit::AlertStyle::Warning, "T", "", {}}), 1000);
}

// Alert::runModal goes through the presenter installed globally. The test restores the default
// with nullptr at its end so that later tests get the real box. It expects
// kAlertSecondButtonReturn to equal 1001.
TEST(ScriptedAlerts, AnswersExpectedAlertsThroughRunModal) {
  auto scripted = std::make_shared<appkit::testing::ScriptedAlerts>();
  appkit::setAlertPresenter(scripted);
  scripted->expect("Erase?", appkit::kAlertSecondButtonReturn);
  Alert alert{appkit::AlertStyle::Warning, "Erase?", "All data goes.", {"Erase", "Cancel"}};
  EXPECT_EQ(alert.runModal(), 1001);
  EXPECT_TRUE(scripted->pending().empty());
  ASSERT_EQ(scripted->shown().size(), 1u);
  EXPECT_EQ(scripted->shown()[0].informativeText, "All data goes.");
  appkit::setAlertPresenter(nullptr);
}

// EXPECT_NONFATAL_FAILURE checks that the scripted presenter reports each mismatch as a gtest
// failure with the quoted title.
TEST(ScriptedAlerts, AnUnexpectedOrDifferentAlertFailsTheTest) {
  appkit::testing::ScriptedAlerts scripted;
  EXPECT_NONFATAL_FAILURE(scripted.runModal(Alert{appkit::AlertStyle::Warning, "Surprise", "", {}}),
                          "an alert nobody expected: \"Surprise\"");
  scripted.expect("One");
  EXPECT_NONFATAL_FAILURE(scripted.runModal(Alert{appkit::AlertStyle::Warning, "Other", "", {}}),
                          "expected the alert \"One\"");
}
