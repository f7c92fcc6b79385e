// What the application's interface tests run in: a test bundle (the packaged
// strings and colours, an Info.plist with the settings a test gives),
// temporary user defaults, a temporary XDG config folder (autostart), scripted
// alerts, a URL recorder, a scripted HTTP transport, and the console lines and
// telemetry events the code writes. Everything is put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/disks/DiskOperationEvents.hpp"
#include "platform/appkit/testing/ScriptedAlerts.hpp"
#include "platform/appkit/testing/UrlRecorder.hpp"
#include "platform/http/ScriptedTransport.hpp"
#include "tests/ui_support/UiTest.hpp"

namespace apptest {

// Sets an environment variable for the guard's lifetime, then restores it.
class EnvGuard {
 public:
  EnvGuard(const char* name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct Event {
  std::string name;
  disk_events::Properties properties;
  friend bool operator==(const Event&, const Event&) = default;
};

class AppTest : public ::testing::Test {
 protected:
  AppTest();
  ~AppTest() override;

  // Lays out a new test bundle whose Info.plist has `info` besides the
  // bundle identifier, and makes it the main bundle.
  void useBundle(const std::map<std::string, std::string>& info);

  std::vector<Event> events() const;
  std::vector<std::string> lines() const;
  bool hasLine(const std::string& line) const;
  std::filesystem::path autostartEntry() const;

  uitest::TempDir dir;
  EnvGuard configHome;
  EnvGuard stateHome;
  EnvGuard runtimeDir;
  std::shared_ptr<appkit::testing::ScriptedAlerts> alerts;
  std::unique_ptr<appkit::testing::UrlRecorder> urls;
  std::shared_ptr<platform::http::ScriptedTransport> transport;

 private:
  struct Captured;
  std::shared_ptr<Captured> captured_;
};

}  // namespace apptest
