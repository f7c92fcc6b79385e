// The window watcher over a scripted window list: which window it finds, and
// what the prompt and its instructions panel do poll by poll (found, moved,
// closed, inactive, pressed again).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/fulldiskaccess/HelperFullDiskAccessViewController.hpp"
#include "app/ui/fulldiskaccess/VLAuxiliaryInstructionsPanel.hpp"
#include "app/ui/fulldiskaccess/VLWindowWatcher.hpp"
#include "platform/appkit/testing/ScriptedWindowList.hpp"
#include "tests/application/AppTestEnvironment.hpp"

namespace {

using appkit::WindowListEntry;
using appkit::testing::ScriptedWindowList;

// kHelpPid owns the help window and is the active application in the fixture; kOtherPid is a
// second running application that owns an unrelated window or takes the activation away.
constexpr std::int32_t kHelpPid = 4242;
constexpr std::int32_t kOtherPid = 777;
const char* const kTitle = "Disk Access Help";

// The defaults give a window whose title, owner and pid all match, so a case overrides only the
// field it tests. Bounds are top-left screen coordinates; the frame test below shows the
// conversion.
WindowListEntry window(QRect bounds, std::string title = kTitle, std::int32_t pid = kHelpPid,
                       std::string owner = "Helpview") {
  WindowListEntry entry;
  entry.windowName = std::move(title);
  entry.ownerName = std::move(owner);
  entry.bounds = bounds;
  entry.ownerPid = pid;
  return entry;
}

// ---- which window is found ----

struct FindCase {
  const char* name;
  std::vector<WindowListEntry> windows;  // front to back
  std::optional<std::string> title;
  std::optional<std::string> owner;
  // nullopt means findWindow must return nothing for the case.
  std::optional<QRect> found;  // the bounds of the window found
};

TEST(WindowWatcherFind, SizeTitleAlsoUnderABrowsersNameOrOwnerFrontmostFirst) {
  // Each case replaces the whole list, so no window carries over from the case before. With no
  // title and no owner, only the two sizes can match: "first size" is found by size although its
  // title is "x". A size match needs both width and height exact, as the off-by-one cases show. A
  // title matches alone or followed by " — " or " - " and a browser name, in the same case; a
  // longer word or a prefix does not match. Among several matches, the first entry wins.
  ScriptedWindowList::Installed list;
  const std::vector<QSize> sizes = {{668, 587}, {668, 573}};
  const std::vector<FindCase> cases = {
      {"first size", {window({10, 20, 668, 587}, "x")}, {}, {}, QRect(10, 20, 668, 587)},
      {"second size", {window({10, 20, 668, 573}, "x")}, {}, {}, QRect(10, 20, 668, 573)},
      {"near miss in width", {window({10, 20, 667, 587}, "x")}, {}, {}, std::nullopt},
      {"near miss in height", {window({10, 20, 668, 586}, "x")}, {}, {}, std::nullopt},
      {"title, exactly", {window({0, 0, 300, 200})}, kTitle, {}, QRect(0, 0, 300, 200)},
      {"title with a browser's name after it",
       {window({0, 0, 300, 200}, "Disk Access Help \u2014 Mozilla Firefox")},
       kTitle,
       {},
       QRect(0, 0, 300, 200)},
      {"title, a hyphen and the browser",
       {window({0, 0, 300, 200}, "Disk Access Help - Chromium")},
       kTitle,
       {},
       QRect(0, 0, 300, 200)},
      {"title with more letters after it",
       {window({0, 0, 300, 200}, "Disk Access Helper - Chromium")},
       kTitle,
       {},
       std::nullopt},
      {"title inside another one",
       {window({0, 0, 300, 200}, "Re: Disk Access Help - Chromium")},
       kTitle,
       {},
       std::nullopt},
      {"title differing in case",
       {window({0, 0, 300, 200}, "disk access help")},
       kTitle,
       {},
       std::nullopt},
      {"application name", {window({0, 0, 300, 200}, "x")}, {}, "Helpview", QRect(0, 0, 300, 200)},
      {"the frontmost of two",
       {window({5, 5, 668, 573}, "x"), window({50, 50, 668, 587}, "y")},
       {},
       {},
       QRect(5, 5, 668, 573)},
      {"nothing on screen", {}, kTitle, "Helpview", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    list->setWindows(c.windows);
    auto found = VLWindowWatcher::findWindow(sizes, c.title, c.owner);
    // ASSERT stops the test before `found` would be dereferenced when one side is empty.
    ASSERT_EQ(found.has_value(), c.found.has_value());
    if (found) {
      // screenRect turns the bottom-left-origin frame back into top-left bounds on the main
      // display, so the result compares directly with the scripted entry.
      EXPECT_EQ(WindowInfo::screenRect(found->frame, found->mainDisplayBounds), *c.found);
    }
  }
}

TEST(WindowWatcherFind, FrameHasItsOriginAtTheBottomLeftOfTheMainDisplay) {
  ScriptedWindowList::Installed list;
  list->setMainDisplayBounds({0, 0, 1920, 1080});
  list->setWindows({window({100, 50, 668, 587})});
  // An empty size list leaves the title as the only thing that can match.
  auto found = VLWindowWatcher::findWindow({}, kTitle, std::nullopt);
  ASSERT_TRUE(found);
  // Worked example: top 50 and height 587 on a 1080-high display give a bottom-left y of 1080 −
  // 587 − 50 = 443.
  EXPECT_EQ(found->frame, QRectF(100, 1080 - 587 - 50, 668, 587));
  EXPECT_EQ(found->windowName, kTitle);
  EXPECT_EQ(found->ownerName, "Helpview");
  EXPECT_EQ(found->ownerPid, kHelpPid);
  // The panel 195 points below the window's bottom-left corner: its upper 83
  // points lie over the window.
  const QRect panel = WindowInfo::screenRect(VLAuxiliaryInstructionsPanel::frameBelow(found->frame),
                                             found->mainDisplayBounds);
  // The panel's top is 50 + 587 − 83 = 554. Its height is 278, so its bottom is 832, which is 195
  // below the window's bottom at 637. Its width is 668.
  EXPECT_EQ(panel, QRect(100, 50 + 587 - 83, 668, 278));
}

TEST(WindowWatcherFind, WithoutAWindowListNothingIsFound) {
  // Qt's offscreen platform, like Wayland, has no window list.
  appkit::setWindowListSource(nullptr);
  // With no source installed, even a window list that would match on size, title and owner finds
  // nothing.
  EXPECT_FALSE(VLWindowWatcher::findWindow({{668, 587}}, kTitle, "Helpview"));
}

// ---- the prompt poll by poll ----

class WatcherPolls : public apptest::AppTest {
 protected:
  void SetUp() override {
    // The window name here is the same title the scripted windows carry.
    useBundle({{"FULL_DISK_ACCESS_HELP_URL", "https://help.example.org/disk-access"},
               {"FULL_DISK_ACCESS_WINDOW_NAME", kTitle}});
    list->setMainDisplayBounds({0, 0, 1920, 1080});
    // Both pids run and the help application is active, so a first poll after the window is found
    // does not report "inactive".
    list->setRunning(kHelpPid, true);
    list->setRunning(kOtherPid, true);
    list->setActivePid(kHelpPid);
  }

  ScriptedWindowList::Installed list;
};

// One step of a scenario and what it leaves behind.
struct Step {
  const char* what;
  std::function<void(ScriptedWindowList&, HelperFullDiskAccessViewController&)> act;
  // Only the three watched console lines are collected; other output is ignored.
  std::vector<std::string> lines;  // the console lines it wrote
  std::optional<QRect> panel;      // the panel on screen, where; none: no panel shown
  // Whether the watcher's timer is running after the step.
  bool polling;
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

void press(ScriptedWindowList&, HelperFullDiskAccessViewController& prompt) {
  // The steps show that pressing starts polling but shows no panel until a poll finds the window.
  prompt.grantAccessAction();
}
void poll(ScriptedWindowList&, HelperFullDiskAccessViewController& prompt) {
  // One check called directly, without the timer, so every step's outcome is settled when the step
  // returns.
  prompt.watcher().checkWindow();
}
std::function<void(ScriptedWindowList&, HelperFullDiskAccessViewController&)> show(
    std::vector<WindowListEntry> windows) {
  return [windows](ScriptedWindowList& list, HelperFullDiskAccessViewController& prompt) {
    // The new list is checked in the same step, so the step's expected lines belong to this
    // change.
    list.setWindows(windows);
    prompt.watcher().checkWindow();
  };
}
std::function<void(ScriptedWindowList&, HelperFullDiskAccessViewController&)> activate(
    std::int32_t pid) {
  return [pid](ScriptedWindowList& list, HelperFullDiskAccessViewController& prompt) {
    list.setActivePid(pid);
    prompt.watcher().checkWindow();
  };
}

const QRect kHome(300, 200, 800, 500);
// kHome's panel top is 200 + 500 − 83 = 617. kAway's is 100 + 500 − 83 = 517. The panel keeps
// width 668, not the window's 800.
const QRect kPanelAtHome(300, 200 + 500 - 83, 668, 278);
const QRect kAway(500, 100, 800, 500);
const QRect kPanelAway(500, 100 + 500 - 83, 668, 278);
const std::string kBingo = "\"Bingo!\"";
const std::string kDie = "\"die\"";
const std::string kInactive = "\"inactive\"";

TEST_F(WatcherPolls, WhatThePromptDoesPollByPoll) {
  // Found writes "Bingo" once and staying writes nothing. Closing writes "die", hides the panel
  // and stops polling. Another active application writes "inactive", hides the panel and stops.
  // Only a new press restarts polling, and the next poll reports "Bingo" again.
  const std::vector<Scenario> scenarios = {
      {"found",
       {{"press", press, {}, std::nullopt, true},
        {"nothing yet", poll, {}, std::nullopt, true},
        {"comes on screen", show({window(kHome)}), {kBingo}, kPanelAtHome, true},
        {"stays", poll, {}, kPanelAtHome, true}}},
      {"near miss: another title, or the title behind another window",
       {{"press", press, {}, std::nullopt, true},
        {"another title",
         show({window(kHome, "Disk Access Helpers - Browser")}),
         {},
         std::nullopt,
         true},
        {"behind another",
         show({window(kAway, "Editor", kOtherPid), window(kHome)}),
         {kBingo},
         kPanelAtHome,
         true}}},
      {"moved, and moved back",
       {{"press", press, {}, std::nullopt, true},
        {"found", show({window(kHome)}), {kBingo}, kPanelAtHome, true},
        {"moved", show({window(kAway)}), {}, kPanelAway, true},
        {"moved back", show({window(kHome)}), {}, kPanelAtHome, true}}},
      {"closed",
       {{"press", press, {}, std::nullopt, true},
        {"found", show({window(kHome)}), {kBingo}, kPanelAtHome, true},
        {"closed", show({}), {kDie}, std::nullopt, false}}},
      {"inactive, then pressed again: the panel comes back",
       {{"press", press, {}, std::nullopt, true},
        {"found", show({window(kHome)}), {kBingo}, kPanelAtHome, true},
        {"another application active", activate(kOtherPid), {kInactive}, std::nullopt, false},
        {"active again, nobody polls",
         [](ScriptedWindowList& windows, HelperFullDiskAccessViewController&) {
           // Only the active pid changes. With no checkWindow call and the timer stopped, the
           // panel and polling stay as they were.
           windows.setActivePid(kHelpPid);
         },
         {},
         std::nullopt,
         false},
        {"pressed again", press, {}, std::nullopt, true},
        {"found again", poll, {kBingo}, kPanelAtHome, true}}},
      {"an application that no longer runs is not inactive",
       {{"press", press, {}, std::nullopt, true},
        {"found", show({window(kHome, kTitle, 31337)}), {kBingo}, kPanelAtHome, true},
        {"polled", poll, {}, kPanelAtHome, true}}},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    // The list lives in the fixture, so the windows and active pid an earlier scenario left behind
    // are reset here.
    list->setWindows({});
    list->setActivePid(kHelpPid);
    HelperFullDiskAccessViewController prompt;
    for (const auto& step : scenario.steps) {
      SCOPED_TRACE(step.what);
      // The line count taken before the action limits the comparison to the lines this step wrote.
      const std::size_t before = lines().size();
      step.act(*list, prompt);
      const auto all = lines();
      std::vector<std::string> written;
      for (std::size_t i = before; i < all.size(); ++i) {
        if (all[i] == kBingo || all[i] == kDie || all[i] == kInactive) written.push_back(all[i]);
      }
      EXPECT_EQ(written, step.lines);
      auto* panel = prompt.vlInstructions();
      // vlInstructions is null until a window has been found, and a null panel counts as not
      // shown.
      const bool shown = panel && panel->isVisible();
      ASSERT_EQ(shown, step.panel.has_value());
      if (shown) {
        EXPECT_EQ(panel->geometry(), *step.panel);
      }
      EXPECT_EQ(prompt.watcher().isRunning(), step.polling);
    }
  }
}

// The real timer is used here: it polls at least three times with nothing on screen, shows the
// panel once a window appears, and stops when the list empties.
TEST_F(WatcherPolls, TheTimerPollsUntilTheWindowCloses) {
  HelperFullDiskAccessViewController prompt;
  prompt.grantAccessAction();
  // The count is taken after the press, so only the timer's polls are counted.
  const int start = list->polls();
  ASSERT_TRUE(uitest::runUntil([&] { return list->polls() >= start + 3; }));
  list->setWindows({window(kHome)});
  ASSERT_TRUE(uitest::runUntil([&] { return prompt.vlInstructions() != nullptr; }));
  EXPECT_TRUE(prompt.vlInstructions()->isVisible());
  list->setWindows({});
  ASSERT_TRUE(uitest::runUntil([&] { return !prompt.watcher().isRunning(); }));
  EXPECT_FALSE(prompt.vlInstructions()->isVisible());
  const int stopped = list->polls();
  // The predicate is never true, so the event loop runs the full 100 ms; no poll may happen in
  // that time.
  uitest::runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(list->polls(), stopped);
}

}  // namespace
