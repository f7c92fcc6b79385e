/*
 * Builds the world each main-screen test runs in: it writes a driver file, points the install-path
 * setting at it and the tool settings at fixed paths, wires a scripted helper into a fresh disk
 * controller, and routes the screen's hooks into the fixture's vectors. Tests add scripted disk
 * facts first; screen() then builds the controller's view on first use. The destructor takes the
 * screen down before clearing the hooks, then lets held replies and disk changes go and waits for
 * the shared request gate to empty.
 */
#include "tests/mainscreen/MainScreenFixture.hpp"

#include <fstream>

#include "app/settings/SettingsKeys.hpp"
#include "app/ui/main/DiskRequestGate.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"
#include "tests/ui_support/UiTest.hpp"

namespace mainscreen_test {

using Scripted = platform::diskarb::scripted::ScriptedBackend;

MainScreenTest::MainScreenTest() {
  driver = dir / "ntfs-driver";
  // The file exists before the install-path setting names it.
  std::ofstream(driver) << "driver";
  useBundle({{std::string(app::settings::kFsInstallPath), driver.string()},
             {std::string(app::settings::kNewNtfsExecutablePath), "/opt/test/mkntfs"},
             {std::string(app::settings::kNtfsCheckerExecutablePath), "/opt/test/ntfsfix"}});
  helper = app::helperclient::ScriptedHelperTool::create();
  controller = app::disks::DiskController::create();
  controller->setHelperConnectionFactory(helper->factory());
  auto& hooks = QWViewController::hooks();
  // The hooks are process-wide, so this clears lambdas a previous fixture left behind.
  hooks = {};
  hooks.showFullDiskAccessPrompt = [this] { fullDiskAccessPrompts.push_back("prompt"); };
  hooks.showRepairInformation = [this](const std::string& text, QWidget*) {
    repairTexts.push_back(text);
  };
  hooks.showMountFailedWindow = [this](const std::string& title, const std::string&,
                                       const std::string&, const std::string& bsd) {
    mountFailedWindows.push_back(title + "|" + bsd);
  };
}

MainScreenTest::~MainScreenTest() {
  screen_.reset();
  // The lambdas capture this, so clearing them keeps later code from calling into a destroyed
  // fixture.
  QWViewController::hooks() = {};
  helper->resumeReplies();
  disks->hold(false);
  disks->release();
  // Requests still running (a repair's remount, say) finish here, not in
  // the next test: the request gate is the application's, shared by tests.
  using Gate = ui::DiskRequestGate;
  uitest::runUntil([] {
    for (auto kind : {Gate::Kind::Mount, Gate::Kind::Unmount, Gate::Kind::Rename})
      if (Gate::shared().isPending(kind)) return false;
    return true;
  });
}

platform::diskarb::DiskFacts MainScreenTest::addVolume(const std::string& whole,
                                                       const std::string& bsd,
                                                       const std::string& fsType,
                                                       const std::string& label, bool mounted,
                                                       std::uint64_t wholeSize) {
  // A whole disk is added only once, so later volumes on the same whole disk reuse it and ignore
  // their wholeSize.
  if (!disks->facts(whole)) disks->put(Scripted::wholeDisk(whole, wholeSize));
  auto facts = Scripted::volume(bsd, *disks->facts(whole), 1, fsType, label);
  if (mounted) {
    auto point = dir / ("mnt-" + bsd);
    std::filesystem::create_directories(point);
    facts.mountPoints = {point.string()};
  }
  disks->put(facts);
  return facts;
}

bool MainScreenTest::waitListed(std::size_t count) {
  return uitest::runUntil([&] { return controller->visibleDisks().size() == count; });
}

QWViewController& MainScreenTest::screen() {
  if (!screen_) {
    screen_ = std::make_unique<QWViewController>(nullptr, controller, false);
    screen_->resize(760, 370);
    // The predicate is never true, so this pumps events for the full 50 ms and lets the new screen
    // load its list.
    uitest::runUntil([] { return false; }, std::chrono::milliseconds(50));
  }
  return *screen_;
}

void MainScreenTest::present(const std::string& bsd) {
  auto row = screen().rowIndexForBSDName(bsd);
  // A missing row fails here with the BSD name as the message and returns from present only.
  ASSERT_TRUE(row) << bsd;
  screen().selectRow(*row);
  ASSERT_EQ(screen().presentedBsdName(), bsd);
}

std::vector<std::string> MainScreenTest::listedNames() {
  std::vector<std::string> out;
  // A disk without a BSD name is listed as an empty string.
  for (const auto& disk : controller->visibleDisks()) out.push_back(disk->bsdName().value_or(""));
  return out;
}

std::size_t MainScreenTest::eventCount(const std::string& name) const {
  std::size_t n = 0;
  // The bool comparison adds 0 or 1 per event.
  for (const auto& e : trackedEvents()) n += e.name == name;
  return n;
}

bool MainScreenTest::hasEvent(const std::string& name,
                              const std::map<std::string, std::string>& props) const {
  for (const auto& e : trackedEvents()) {
    // Properties must match exactly; one extra or missing key makes the event not count.
    if (e.name == name && e.properties == props) return true;
  }
  return false;
}

}  // namespace mainscreen_test
