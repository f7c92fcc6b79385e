/*
 * Draws controls into images and checks their pixels against the colours from the fixture's
 * bundle. The controls are FlatButton (its colour blending, background per state, corners, title
 * placement and padding), RoundTextFiled's rounded background, and VerticalAlignTextFieldCell (its
 * centring rectangle and a live field). Images come from the fixture's grab. Colours are compared
 * with near, within a tolerance for blend rounding. contentBounds finds where text or a highlight
 * differs from a known background.
 */
#include <QApplication>
#include <QTest>

#include "app/ui/controls/FlatButton.hpp"
#include "app/ui/controls/RoundTextFiled.hpp"
#include "app/ui/controls/VerticalAlignTextFieldCell.hpp"
#include "tests/ui_controls/ControlsFixture.hpp"

using uitest::ControlsTest;
using uitest::near;

namespace {

// The rows and columns holding pixels that differ from `background`.
QRect contentBounds(const QImage& image, const QColor& background, QRect within,
                    int tolerance = 40) {
  // A QRect that is never united with a pixel stays invalid, which callers check with isValid when
  // nothing differs. The distance sums the red, green and blue differences and ignores alpha.
  QRect bounds;
  for (int y = within.top(); y <= within.bottom(); ++y) {
    for (int x = within.left(); x <= within.right(); ++x) {
      QColor c = image.pixelColor(x, y);
      int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
              std::abs(c.blue() - background.blue());
      if (d > tolerance) bounds |= QRect(x, y, 1, 1);
    }
  }
  return bounds;
}

}  // namespace

TEST(FlatButtonColours, BlendIsPerChannel) {
  // Worked example: each channel is base × (1 − 0.6) + other × 0.6. Red is 0 + 200 × 0.6 = 120,
  // green is 100 × 0.6 = 60, and blue is 255 × 0.4 + 50 × 0.6 = 132. With 0.2 black, blue becomes
  // 255 × 0.8 = 204; a fraction of 0 leaves the base as it is.
  EXPECT_TRUE(
      near(ui::blendedColor(QColor(0, 0, 255), 0.6, QColor(200, 100, 50)), QColor(120, 60, 132)));
  EXPECT_TRUE(near(ui::blendedColor(QColor(0, 0, 255), 0.2, Qt::black), QColor(0, 0, 204)));
  EXPECT_TRUE(near(ui::blendedColor(QColor(10, 20, 30), 0, Qt::white), QColor(10, 20, 30)));
}

TEST_F(ControlsTest, FlatButtonStartsAsThePlainBlueRoundedButton) {
  ui::FlatButton button;
  EXPECT_EQ(button.cornerRadius(), 5.0);
  EXPECT_EQ(button.backgroundColor(), QColor(0, 0, 255));
  EXPECT_EQ(button.paddingX(), 0.0);
  EXPECT_EQ(button.paddingY(), 0.0);
  EXPECT_EQ(button.titleColor(), QColor(Qt::white));
  button.setTitleColor(QColor(Qt::red));
  EXPECT_EQ(button.titleColor(), QColor(Qt::white));  // reading always gives white
  // The colour set is kept for drawing even though titleColor reads back white.
  EXPECT_EQ(button.drawnTitleColor(), QColor(Qt::red));
}

// The background sampled from pixels of the drawn button, for each state.
TEST_F(ControlsTest, FlatButtonBackgroundPerState) {
  const QColor blue(0, 0, 255);
  struct Case {
    const char* what;
    bool enabled, down;
    QColor expected;
  } cases[] = {
      {"enabled", true, false, blue},
      {"disabled: 40 % blue, 60 % buttonColorDisabled", false, false, QColor(120, 60, 132)},
      {"pressed: 20 % black", true, true, QColor(0, 0, 204)},
  };
  for (const auto& c : cases) {
    ui::FlatButton button;
    button.resize(80, 30);
    button.setEnabled(c.enabled);
    button.setDown(c.down);
    QImage image = grab(button);
    // (40, 15) is the centre of the 80 × 30 button, and (3, 3) lies inside the rounded edge of
    // radius 5.
    EXPECT_TRUE(near(image.pixelColor(40, 15), c.expected)) << c.what;
    EXPECT_TRUE(near(image.pixelColor(3, 3), c.expected)) << c.what;
    // The corner is cut round.
    EXPECT_FALSE(near(image.pixelColor(0, 0), c.expected, 10)) << c.what;
  }
}

TEST_F(ControlsTest, DisabledFlatButtonWithoutTheDisabledColourShowsItsBackground) {
  // The plain bundle's colour table is empty, so there is no buttonColorDisabled to blend with.
  makeBundle(false);
  uitest::ConsoleCapture console;
  ui::FlatButton button;
  button.resize(80, 30);
  button.setEnabled(false);
  EXPECT_TRUE(near(grab(button).pixelColor(40, 15), QColor(0, 0, 255)));
}

TEST_F(ControlsTest, FlatButtonTitleIsCentredInItsColourWithinThePadding) {
  ui::FlatButton button;
  button.resize(160, 40);
  button.setLocKey("Form.Button");
  QImage image = grab(button);
  // The 6-pixel inset keeps the rounded corners out of the search, so only the title differs from
  // blue.
  QRect text = contentBounds(image, QColor(0, 0, 255), image.rect().adjusted(6, 6, -6, -6));
  ASSERT_TRUE(text.isValid());
  EXPECT_NEAR(text.center().x(), 80, 3);
  EXPECT_NEAR(text.center().y(), 20, 3);
  bool foundTitleColour = false;
  for (int y = text.top(); y <= text.bottom(); ++y)
    for (int x = text.left(); x <= text.right(); ++x)
      foundTitleColour =
          foundTitleColour || near(image.pixelColor(x, y), uitest::kWhileTextColor, 30);
  EXPECT_TRUE(foundTitleColour);

  // A padding that leaves a narrow strip on the right: the title is centred in it.
  button.setPaddingX(0);
  button.setPaddingY(0);
  QImage plain = grab(button);
  button.setPaddingX(30);
  QImage padded = grab(button);
  // The title's bounds with 30 points of horizontal padding equal those with none.
  EXPECT_EQ(contentBounds(plain, QColor(0, 0, 255), plain.rect().adjusted(6, 6, -6, -6)),
            contentBounds(padded, QColor(0, 0, 255), padded.rect().adjusted(6, 6, -6, -6)));
  button.setPaddingY(25);  // taller than the button: nothing fits, nothing is drawn outside
  QImage squeezed = grab(button);
  // (80, 3) lies in the top strip, which stays plain background.
  EXPECT_TRUE(near(squeezed.pixelColor(80, 3), QColor(0, 0, 255)));
}

TEST_F(ControlsTest, RoundTextFiledSitsOnItsRoundedBackground) {
  ui::RoundTextFiled field("NTFS");
  field.resize(60, 20);
  QImage image = grab(field);
  EXPECT_TRUE(near(image.pixelColor(58, 10), uitest::kLabelBgColor));
  EXPECT_TRUE(near(image.pixelColor(30, 1), uitest::kLabelBgColor));
  // Tolerance 0: the corner pixel must differ at all from the label colour, while the edge pixels
  // above match it.
  EXPECT_FALSE(near(image.pixelColor(0, 0), uitest::kLabelBgColor, 0));
  // The text is drawn on top of it.
  EXPECT_TRUE(
      contentBounds(image, uitest::kLabelBgColor, image.rect().adjusted(2, 2, -2, -2)).isValid());
}

TEST(VerticalAlignTextFieldCell, CentredRect) {
  struct Case {
    QRectF title;
    double textHeight;
    QRectF centred;
  } cases[] = {
      {QRectF(2, 0, 100, 60), 20, QRectF(2, 20, 100, 20)},
      {QRectF(0, 10, 50, 15), 15, QRectF(0, 10, 50, 15)},
      {QRectF(0, 0, 50, 10), 16, QRectF(0, -3, 50, 16)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::VerticalAlignTextFieldCell::centredRect(c.title, c.textHeight), c.centred);
  }
}

// A single line in a tall field is drawn in its vertical middle, also while
// it is edited and selected; a left alignment asked for stays left.
TEST_F(ControlsTest, VerticalAlignTextFieldCellKeepsTheTextInTheMiddle) {
  ui::VerticalAlignTextFieldCell field;
  field.setFrame(false);
  field.setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The vertical part asked for is replaced by VCenter, and the left alignment is kept.
  EXPECT_EQ(field.alignment(), Qt::AlignLeft | Qt::AlignVCenter);
  field.setText("Middle");
  field.resize(200, 90);
  field.show();
  // Waiting for the exposed window lets focus and the selection highlight be drawn before
  // grabbing.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
  QColor background = field.palette().color(QPalette::Base);

  QImage shown = grab(field);
  QRect text = contentBounds(shown, background, shown.rect());
  ASSERT_TRUE(text.isValid());
  // 45 is half of the 90-pixel height. A left edge under 20 shows the text kept its left
  // alignment.
  EXPECT_NEAR(text.center().y(), 45, 4);
  EXPECT_LT(text.left(), 20);

  field.setFocus();
  field.selectAll();
  QImage selected = grab(field);
  QRect highlight = contentBounds(selected, background, selected.rect());
  ASSERT_TRUE(highlight.isValid());
  EXPECT_NEAR(highlight.center().y(), 45, 4);
}
