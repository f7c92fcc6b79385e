/*
 * Tests the status item: how tray activation reasons map to mouse-up events, the fallback window
 * used when no system tray is available, and what performClick does with and without a menu. The
 * callback given to setAction collects the events that each test then compares.
 */
#include "platform/appkit/StatusItem.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <vector>

#include "tests/ui_support/UiTest.hpp"

using appkit::StatusItem;
using appkit::StatusMouseEvent;

// Context maps to a right mouse-up, Unknown to none, and every other reason listed to a left
// mouse-up.
TEST(StatusItem, ActivationReasonsMapToMouseUps) {
  struct Case {
    QSystemTrayIcon::ActivationReason reason;
    std::optional<StatusMouseEvent> event;
  } cases[] = {
      {QSystemTrayIcon::Context, StatusMouseEvent::RightMouseUp},
      {QSystemTrayIcon::Trigger, StatusMouseEvent::LeftMouseUp},
      {QSystemTrayIcon::DoubleClick, StatusMouseEvent::LeftMouseUp},
      {QSystemTrayIcon::MiddleClick, StatusMouseEvent::LeftMouseUp},
      {QSystemTrayIcon::Unknown, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appkit::mouseEventForActivation(c.reason), c.event) << int(c.reason);
  }
}

// The offscreen platform has no tray: the fallback window stands in, in the
// top-right corner, and its button reports left and right releases.
TEST(StatusItem, WithoutTrayTheFallbackWindowStandsInAndTakesClicks) {
  // The test runs on a platform without a system tray, which the fallback path needs.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  StatusItem item;
  ASSERT_TRUE(item.usesFallbackWindow());
  std::vector<StatusMouseEvent> events;
  item.setAction([&](StatusMouseEvent e) { events.push_back(e); });
  QWidget* window = item.fallbackWindow();
  ASSERT_TRUE(uitest::runUntil([&] { return window->isVisible(); }));
  QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  auto geometry = item.buttonGeometry();
  ASSERT_TRUE(geometry);
  EXPECT_TRUE(screen.contains(*geometry));
  // Within 20 pixels of the screen's top-right corner.
  EXPECT_LT(screen.right() - geometry->right(), 20);
  EXPECT_LT(geometry->top() - screen.top(), 20);

  auto* button = window->findChild<QToolButton*>("statusButton");
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  QTest::mouseClick(button, Qt::RightButton);
  EXPECT_EQ(events, (std::vector{StatusMouseEvent::LeftMouseUp, StatusMouseEvent::RightMouseUp}));
  // A click through the fallback button records a click position, which an Unknown activation does
  // not.
  EXPECT_TRUE(item.lastClickPosition());
}

TEST(StatusItem, TrayActivationSendsTheActionAndUnknownSendsNothing) {
  StatusItem item(StatusItem::Host::Window);
  std::vector<StatusMouseEvent> events;
  item.setAction([&](StatusMouseEvent e) { events.push_back(e); });
  item.handleActivation(QSystemTrayIcon::Unknown);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(item.lastClickPosition());
  item.handleActivation(QSystemTrayIcon::Context);
  EXPECT_EQ(events, std::vector{StatusMouseEvent::RightMouseUp});
}

TEST(StatusItem, PerformClickDropsDownTheMenuOrSendsTheAction) {
  StatusItem item(StatusItem::Host::Window);
  int actions = 0;
  item.setAction([&](StatusMouseEvent) { ++actions; });
  // With no menu set, performClick sends the action once.
  item.performClick();
  EXPECT_EQ(actions, 1);

  QMenu menu;
  menu.addAction("Quit");
  item.setMenu(&menu);
  // With a menu set, the menu drops down instead and the action count stays at 1.
  item.performClick();
  item.setMenu(nullptr);
  EXPECT_EQ(actions, 1);
  EXPECT_TRUE(uitest::runUntil([&] { return menu.isVisible(); }));
  menu.close();
}
