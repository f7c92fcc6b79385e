// The fixture of the interface tests: everything a screen reaches outside
// the process is scripted or kept in a temporary folder for one test.
// - alerts: the scripted presenter; an alert the test did not expect, or an
//   expected one that never came, fails the test;
// - urls: openURL records instead of opening;
// - console: the interface layer's console lines;
// - disks: the scripted disk backend (disks described by data), installed
//   for new DiskArbitration sessions;
// - events: telemetry events as the application tracked them;
// - a test bundle: the packaged bundle's Info.plist and resources in a
//   temporary Quellon_Pro.app, made the main bundle;
// - temporary defaults and XDG_CONFIG_HOME (so the autostart folder too).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/testing/ScriptedAlerts.hpp"
#include "platform/appkit/testing/UrlRecorder.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"
#include "tests/ui_support/UiTest.hpp"

namespace uitest {

struct TrackedEvent {
  std::string name;
  std::map<std::string, std::string> properties;
  friend bool operator==(const TrackedEvent&, const TrackedEvent&) = default;
};

// Starts telemetry for the test with a store in `directory` and nothing sent;
// reads the tracked events back from the store.
class EventSink {
 public:
  explicit EventSink(const std::filesystem::path& directory);
  ~EventSink();
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;
  std::vector<TrackedEvent> events() const;

 private:
  std::filesystem::path directory_;
};

class UiFixture : public ::testing::Test {
 protected:
  UiFixture();
  ~UiFixture() override;
  void TearDown() override;

  // The temporary bundle (Quellon_Pro.app) and the folder that holds it.
  const std::filesystem::path& bundlePath() const { return bundlePath_; }
  std::filesystem::path autostartFolder() const;

  TempDir dir;
  ConsoleCapture console;
  appkit::testing::UrlRecorder urls;
  std::shared_ptr<appkit::testing::ScriptedAlerts> alerts;
  std::shared_ptr<platform::diskarb::scripted::ScriptedBackend> disks;
  std::unique_ptr<EventSink> events;

 private:
  std::filesystem::path bundlePath_;
  std::optional<std::string> savedConfigHome_;
};

}  // namespace uitest
