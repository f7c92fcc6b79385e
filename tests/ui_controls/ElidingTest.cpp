// The eliding controls: a text too wide ends in "…" at the width there is,
// again after every resize, and is whole while edited; text() stays whole.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>

#include "app/ui/controls/ElidingLabel.hpp"
#include "app/ui/controls/ElidingLineEdit.hpp"
#include "tests/ui_controls/ControlsFixture.hpp"

using uitest::ControlsTest;

namespace {

const QString kName = QStringLiteral("Family photos and videos from the summer holidays 2026");
constexpr QChar kEllipsis(0x2026);

// The columns holding dark pixels (the text) of `image`.
QRect inkBounds(const QImage& image) {
  QRect bounds;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) < 128) bounds |= QRect(x, y, 1, 1);
    }
  }
  return bounds;
}

}  // namespace

TEST_F(ControlsTest, ElidingLineEditEndsALongTextAtTheWidthItHas) {
  ui::ElidingLineEdit field;
  field.setReadOnly(true);
  field.setFocusPolicy(Qt::NoFocus);
  field.setText(kName);
  field.setCursorPosition(0);
  const int whole = field.fontMetrics().horizontalAdvance(kName);
  struct Case {
    int width;
    bool elided;
  };
  // Narrow, wide enough, narrow again: worked out afresh at each width.
  for (const Case c : {Case{120, true}, Case{whole + 40, false}, Case{80, true}}) {
    SCOPED_TRACE(c.width);
    field.resize(c.width, 24);
    const QString shown = field.shownText();
    EXPECT_EQ(field.text(), kName);
    EXPECT_EQ(shown.endsWith(kEllipsis), c.elided) << shown.toStdString();
    EXPECT_EQ(shown == kName, !c.elided);
    EXPECT_LE(field.fontMetrics().horizontalAdvance(shown), c.width);
    if (c.elided) {
      EXPECT_TRUE(kName.startsWith(shown.chopped(1))) << shown.toStdString();
    }
  }

  // Drawn as a plain line edit draws the elided text: same place, same size.
  field.resize(120, 24);
  QLineEdit plain;
  plain.setReadOnly(true);
  plain.setFocusPolicy(Qt::NoFocus);
  plain.setText(field.shownText());
  plain.setCursorPosition(0);
  plain.resize(120, 24);
  const QRect drawn = inkBounds(grab(field));
  const QRect expected = inkBounds(grab(plain));
  ASSERT_FALSE(drawn.isEmpty());
  EXPECT_LE(std::abs(drawn.left() - expected.left()), 1);
  EXPECT_LE(std::abs(drawn.right() - expected.right()), 1);
  EXPECT_LE(std::abs(drawn.top() - expected.top()), 1);
  EXPECT_LE(drawn.right(), 120);
}

TEST_F(ControlsTest, ElidingLineEditShowsTheWholeTextWhileEdited) {
  ui::ElidingLineEdit field;
  field.setText(kName);
  field.resize(100, 24);
  field.setReadOnly(false);
  EXPECT_EQ(field.shownText(), kName);
  field.setReadOnly(true);
  EXPECT_TRUE(field.shownText().endsWith(kEllipsis));
}

TEST_F(ControlsTest, ElidingLabelCanKeepTheEndOfAPathInSight) {
  ui::ElidingLabel label;
  label.setText(QStringLiteral("Mount point: /media/anna/") + kName);
  label.resize(160, 20);
  EXPECT_TRUE(label.shownText().endsWith(kEllipsis));
  label.setElideMode(Qt::ElideMiddle);
  const QString shown = label.shownText();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Mount"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("2026"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(kEllipsis));
  EXPECT_LE(label.fontMetrics().horizontalAdvance(shown), 160);
}
