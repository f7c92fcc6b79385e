// A main screen over the scripted disk backend and a scripted helper: the
// test adds disks described by data, answers the helper's messages, and
// catches what the screen hands to other screens through its hooks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/disks/DiskController.hpp"
#include "app/helperclient/ScriptedHelperTool.hpp"
#include "app/ui/main/QWViewController.hpp"
#include "platform/appkit/Alert.hpp"
#include "platform/diskarb/DiskFacts.hpp"
#include "tests/application/AppTestEnvironment.hpp"

namespace mainscreen_test {

inline constexpr const char* kFda = "empiricalTestForFullDiskAccessWithCommand:withParams:reply:";
inline constexpr const char* kCheck = "checkDiskWithExecutablePath:forDiskIdentifier:reply:";
inline constexpr const char* kFormatNtfs =
    "formatNTFSDiskWithExecutablePath:forDiskIdentifier:newName:reply:";
inline constexpr const char* kFormat =
    "formatDiskWithExecutablePath:forDiskIdentifier:fileSystem:newName:hasLeaf:reply:";

// Answers each alert with `answer` after running `during` (what happens
// while the alert is open); records what it was shown.
class AlertDuring : public appkit::AlertPresenter {
 public:
  std::function<void(const appkit::Alert&)> during;
  long answer = appkit::kAlertFirstButtonReturn;
  std::vector<appkit::Alert> shown;
  long runModal(const appkit::Alert& alert) override {
    shown.push_back(alert);
    if (during) during(alert);
    return answer;
  }
};

class MainScreenTest : public apptest::AppTest {
 protected:
  MainScreenTest();
  ~MainScreenTest() override;

  // A USB whole disk `whole` with one volume `bsd` (partition 1) of `fsType`
  // labelled `label`; mounted at a fresh folder when `mounted`.
  platform::diskarb::DiskFacts addVolume(const std::string& whole, const std::string& bsd,
                                         const std::string& fsType, const std::string& label,
                                         bool mounted, std::uint64_t wholeSize = 4ull << 30);
  struct CaseDisk {
    std::string whole;  // sdb, sdc, ...
    std::string bsd;    // its volume: sdb1, sdc1, ...
  };
  // The names of the n-th case of a table (from 0), each on a whole disk of
  // its own.
  static CaseDisk caseDisk(int n) {
    std::string whole = std::string("sd") + static_cast<char>('b' + n);
    return {whole, whole + "1"};
  }
  // Waits until the controller lists `count` disks.
  bool waitListed(std::size_t count);
  // The screen, made on first use (after the disks the test added).
  QWViewController& screen();
  void present(const std::string& bsd);
  std::vector<std::string> listedNames();
  std::size_t eventCount(const std::string& name) const;
  bool hasEvent(const std::string& name, const std::map<std::string, std::string>& props) const;

  std::shared_ptr<app::helperclient::ScriptedHelperTool> helper;
  std::shared_ptr<app::disks::DiskController> controller;
  std::unique_ptr<QWViewController> screen_;
  std::vector<std::string> fullDiskAccessPrompts;
  std::vector<std::string> repairTexts;
  std::vector<std::string> mountFailedWindows;
  std::filesystem::path driver;
};

}  // namespace mainscreen_test

namespace mainscreen_test {
using MainScreenActionsTest = MainScreenTest;
}
