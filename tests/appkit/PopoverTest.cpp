/*
 * Tests where a popover is placed and how it behaves when shown. The pure function popoverOrigin
 * is checked case by case against a fixed screen. The Popover window is checked with a status item
 * as anchor, with its transient and application-defined behaviours, and with content that changes
 * size while shown.
 */
#include "platform/appkit/Popover.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>

#include "platform/appkit/StatusItem.hpp"
#include "tests/ui_support/UiTest.hpp"

using appkit::Popover;
using appkit::popoverOrigin;
using appkit::RectEdge;

// The expected origins follow from a 200 by 300 popover and a 2-pixel gap. Under the anchor at
// (400,0,20,20), x is the centre 410 minus 100 = 310 and y is 20 + 2 = 22. At the right edge, 890
// is clamped to 1000 - 200 = 800. Over a bottom tray, 802 + 300 would leave the screen, so y
// becomes 780 - 2 - 300 = 478.
TEST(PopoverOrigin, AnchorsClampsAndFallsBack) {
  const QRect screen(0, 0, 1000, 800);
  const QSize size(200, 300);
  struct Case {
    const char* what;
    std::optional<QRect> anchor;
    std::optional<QPoint> click;
    RectEdge edge;
    QPoint origin;
  } cases[] = {
      {"under the anchor, centred", QRect(400, 0, 20, 20), std::nullopt, RectEdge::MaxY,
       QPoint(310, 22)},
      {"clamped at the right edge", QRect(980, 0, 20, 20), std::nullopt, RectEdge::MaxY,
       QPoint(800, 22)},
      {"clamped at the left edge", QRect(0, 0, 20, 20), std::nullopt, RectEdge::MaxY,
       QPoint(0, 22)},
      {"above a bottom tray when below does not fit", QRect(500, 780, 20, 20), std::nullopt,
       RectEdge::MaxY, QPoint(410, 478)},
      {"the anchor wins over the click", QRect(400, 0, 20, 20), QPoint(10, 10), RectEdge::MaxY,
       QPoint(310, 22)},
      {"under the last click without anchor", std::nullopt, QPoint(600, 10), RectEdge::MaxY,
       QPoint(500, 13)},
      {"top-right without either", std::nullopt, std::nullopt, RectEdge::MaxY, QPoint(798, 2)},
      {"beside, on the right", QRect(100, 300, 20, 20), std::nullopt, RectEdge::MaxX,
       QPoint(122, 160)},
      {"beside, flipped left at the right edge", QRect(900, 300, 20, 20), std::nullopt,
       RectEdge::MaxX, QPoint(698, 160)},
  };
  // A click point acts as a one-pixel anchor, so (600,10) gives (500,13). With neither, the
  // popover sits 2 pixels in from the top-right corner. Beside an anchor, y centres on it (310 -
  // 150 = 160), and x flips to 900 - 2 - 200 = 698 when 922 + 200 would pass 1000.
  for (const auto& c : cases) {
    EXPECT_EQ(popoverOrigin(size, c.anchor, c.click, screen, c.edge), c.origin) << c.what;
  }
}

// When the popover is larger than the screen both ways, the origin is clamped to the screen's own
// top-left corner, here offset to (1000,100).
TEST(PopoverOrigin, ScreenWithOffsetAndPopoverLargerThanScreen) {
  QRect screen(1000, 100, 400, 300);
  EXPECT_EQ(popoverOrigin(QSize(500, 500), QRect(1200, 100, 10, 10), std::nullopt, screen,
                          RectEdge::MaxY),
            QPoint(1000, 100));
}

// Shown, closed and shown again under the same status item, the popover
// lands at the same place (no drift), and closing keeps its content.
TEST(Popover, ShowCloseShowKeepsPlaceAndContent) {
  appkit::StatusItem item(appkit::StatusItem::Host::Window);
  Popover popover;
  auto label = std::make_unique<QLabel>("content");
  label->setFixedSize(120, 80);
  QLabel* content = label.get();
  popover.setContentWidget(std::move(label));
  int closes = 0;
  popover.setOnClose([&] { ++closes; });
  EXPECT_FALSE(popover.isShown());

  popover.show(&item);
  ASSERT_TRUE(uitest::runUntil([&] { return popover.isShown(); }));
  // Kept to compare with the second showing, which must land at the same point.
  QPoint first = popover.window()->pos();
  QRect anchor = *item.buttonGeometry();
  EXPECT_GT(first.y(), anchor.bottom());
  popover.close();
  EXPECT_FALSE(popover.isShown());
  EXPECT_EQ(closes, 1);
  popover.show(&item);
  ASSERT_TRUE(uitest::runUntil([&] { return popover.isShown(); }));
  EXPECT_EQ(popover.window()->pos(), first);
  EXPECT_EQ(popover.contentWidget(), content);
  EXPECT_TRUE(content->isVisible());
}

TEST(Popover, TransientPopoverIsAQtPopup) {
  Popover popover;
  popover.setBehavior(appkit::PopoverBehavior::Transient);
  popover.setContentWidget(std::make_unique<QLabel>("x"));
  popover.showAt(std::nullopt, std::nullopt);
  ASSERT_TRUE(uitest::runUntil([&] { return popover.isShown(); }));
  EXPECT_EQ(popover.window()->windowType(), Qt::Popup);
  popover.close();
  // The window type follows the behaviour set before each showing, and the content widget stays
  // set across the change.
  popover.setBehavior(appkit::PopoverBehavior::ApplicationDefined);
  popover.showAt(std::nullopt, std::nullopt);
  EXPECT_NE(popover.window()->windowType(), Qt::Popup);
  EXPECT_NE(popover.contentWidget(), nullptr);
}

// Content that grows while the popover is shown (a pane appearing beside a
// list) keeps the popover under its anchor and on the screen; shrinking
// again brings it back.
TEST(Popover, ContentThatGrowsWhileShownStaysOnTheScreen) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // An anchor near the screen's right edge, so content that grows would push the popover off the
  // screen unless it is moved left.
  const QRect anchor(area.right() - 30, area.top(), 20, 20);
  auto content = std::make_unique<QWidget>();
  auto* layout = new QHBoxLayout(content.get());
  auto* list = new QLabel("list");
  list->setFixedSize(200, 100);
  auto* pane = new QLabel("pane");
  pane->setFixedSize(area.width() / 2, 100);
  pane->hide();
  layout->addWidget(list);
  layout->addWidget(pane);
  Popover popover;
  popover.setContentWidget(std::move(content));
  popover.showAt(anchor, std::nullopt);
  ASSERT_TRUE(uitest::runUntil([&] { return popover.isShown(); }));
  const QRect narrow = popover.window()->geometry();
  ASSERT_LE(narrow.right(), area.right());

  struct Step {
    const char* what;
    bool paneShown;
  } steps[] = {{"grown", true}, {"shrunk", false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    pane->setVisible(step.paneShown);
    ASSERT_TRUE(uitest::runUntil(
        [&] { return (popover.window()->width() > narrow.width()) == step.paneShown; }));
    const QRect now = popover.window()->geometry();
    EXPECT_LE(now.right(), area.right()) << "off the screen's right edge";
    EXPECT_GE(now.left(), area.left());
    EXPECT_GT(now.top(), anchor.bottom()) << "no longer under its anchor";
  }
  EXPECT_EQ(popover.window()->geometry(), narrow) << "back where it was";
}
