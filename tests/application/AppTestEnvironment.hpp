// What the application's interface tests run in: the interface fixture (test
// bundle, scripted alerts, URL recorder, temporary defaults and autostart
// folder), plus Info.plist settings a test gives, a scripted HTTP transport,
// and the application's console lines and telemetry events as it wrote them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/helperclient/DiskOperationEvents.hpp"
#include "app/ui/app/AppDelegate.hpp"
#include "platform/http/ScriptedTransport.hpp"
#include "tests/support/EnvironmentGuard.hpp"
#include "tests/ui_support/UiFixture.hpp"

namespace apptest {

struct Event {
  std::string name;
  std::map<std::string, std::string> properties;
  friend bool operator==(const Event&, const Event&) = default;
};

// Options for a test's application delegate: the fallback status window,
// connections from `helperConnections`, the main screen, a driver state that
// is only noted and an end of the process that does nothing.
AppDelegate::Options quietDelegateOptions(
    app::helperclient::HelperConnectionFactory helperConnections);

// The file: URL the application opens for `page` ("help/…") of the main
// bundle's resources.
std::string bundledPageUrl(const std::string& page);

class AppTest : public uitest::UiFixture {
 protected:
  AppTest();
  ~AppTest() override;

  // Makes the test bundle's Info.plist the packaged one with `info` laid
  // over it and the keys `without` taken out, and opens the bundle again as
  // the main bundle.
  void useBundle(const std::map<std::string, std::string>& info,
                 const std::vector<std::string>& without = {});

  std::vector<Event> trackedEvents() const;
  std::vector<std::string> lines() const;
  bool hasLine(const std::string& line) const;
  std::filesystem::path autostartEntry() const;

  std::shared_ptr<platform::http::ScriptedTransport> transport;

 private:
  struct Captured;
  std::shared_ptr<Captured> captured_;
  quellon::testsupport::EnvironmentGuard runtimeDir_;
};

}  // namespace apptest
