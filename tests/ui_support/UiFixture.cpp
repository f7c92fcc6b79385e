/*
 * Builds the environment for UI tests in a temporary directory. It installs a scripted alert
 * presenter and points XDG_CONFIG_HOME into the directory. It copies the packaged Info.plist and
 * resources into a bundle set as main, and installs a scripted disk backend. Its EventSink starts
 * telemetry with a state directory and reads tracked events back from the SQLite log store there.
 * TearDown fails the test for any scripted alert still pending. The destructor undoes the setup
 * and restores the earlier XDG_CONFIG_HOME or unsets it.
 */
#include "tests/ui_support/UiFixture.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "platform/appkit/Alert.hpp"
#include "platform/appkit/NamedColor.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/telemetry/LogStore.hpp"
#include "platform/telemetry/Telemetry.hpp"
#include "quellon/BundleLayout.hpp"

namespace uitest {

namespace fs = std::filesystem;
namespace telemetry = platform::telemetry;

EventSink::EventSink(const fs::path& directory) : directory_(directory) {
  // Resetting first drops any telemetry state a previous fixture left. A failed start is recorded
  // and construction goes on.
  telemetry::AppCenter::reset();
  telemetry::TelemetryOptions options;
  options.stateDirectory = directory;
  options.appSecret = "test";
  options.bundleIdentifier = "test.ui";
  auto started = telemetry::AppCenter::start(options, {telemetry::Service::Analytics});
  if (!started) ADD_FAILURE() << "telemetry did not start: " << started.error().message;
}

EventSink::~EventSink() { telemetry::AppCenter::reset(); }

std::vector<TrackedEvent> EventSink::events() const {
  std::vector<TrackedEvent> out;
  // Both 100000 limits exist only to read every stored log back in one call.
  auto store = telemetry::LogStore::open(directory_ / "telemetry.sqlite3", 100000);
  if (!store) {
    ADD_FAILURE() << store.error().message;
    return out;
  }
  auto logs = store.value()->oldest(100000);
  if (!logs) return out;
  for (const auto& log : logs.value()) {
    // With exceptions off, invalid JSON gives a discarded value. Such payloads are skipped, as are
    // logs whose type is not "event". Only string-valued properties are kept.
    auto json = nlohmann::json::parse(log.payload, nullptr, false);
    if (json.is_discarded() || json.value("type", "") != "event") continue;
    TrackedEvent event{json.value("name", ""), {}};
    if (json.contains("properties") && json["properties"].is_object()) {
      for (auto& [key, value] : json["properties"].items()) {
        if (value.is_string()) event.properties[key] = value.get<std::string>();
      }
    }
    out.push_back(std::move(event));
  }
  return out;
}

UiFixture::UiFixture() : alerts(std::make_shared<appkit::testing::ScriptedAlerts>()) {
  appkit::setAlertPresenter(alerts);
  // The previous value is saved so the destructor can restore it, or unset the variable if there
  // was none.
  if (const char* old = std::getenv("XDG_CONFIG_HOME")) savedConfigHome_ = old;
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  // Standard defaults are cleared after the config home moves, so none set up before the move stay
  // in use.
  platform::foundation::UserDefaults::setStandardUserDefaults(nullptr);

  // The test bundle: the packaged Info.plist and resources.
  bundlePath_ = dir / "Quellon_Pro.app";
  fs::path packaged = fs::path(QUELLON_APP_BUNDLE_DIR) / "Contents";
  fs::create_directories(bundlePath_ / "Contents" / "MacOS");
  fs::create_directories(bundlePath_ / "Contents" / "Library" / "LoginItems");
  fs::copy_file(packaged / "Info.plist", bundlePath_ / "Contents" / "Info.plist");
  fs::copy(packaged / "Resources", bundlePath_ / "Contents" / "Resources",
           fs::copy_options::recursive);
  auto bundle = platform::foundation::Bundle::open(bundlePath_);
  // A bundle that fails to open is recorded as a failure, and the rest of the environment is still
  // set up.
  if (!bundle) {
    ADD_FAILURE() << bundle.error().message;
  } else {
    platform::foundation::Bundle::setMainBundle(bundle.value());
  }
  appkit::setNamedColorTable(std::nullopt);

  disks = platform::diskarb::scripted::ScriptedBackend::create();
  disks->install();
  events = std::make_unique<EventSink>(dir / "state");
}

void UiFixture::TearDown() {
  // The alerts are checked in TearDown, while the test can still be failed, rather than in the
  // destructor.
  for (const auto& text : alerts->pending()) {
    ADD_FAILURE() << "an expected alert never came: \"" << text << "\"";
  }
}

UiFixture::~UiFixture() {
  // The event sink is destroyed first, which resets telemetry before the disk backend and bundle
  // are removed.
  events.reset();
  platform::diskarb::scripted::ScriptedBackend::uninstall();
  disks.reset();
  appkit::setNamedColorTable(std::nullopt);
  platform::foundation::Bundle::setMainBundle(nullptr);
  platform::foundation::UserDefaults::setStandardUserDefaults(nullptr);
  if (savedConfigHome_) {
    ::setenv("XDG_CONFIG_HOME", savedConfigHome_->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  appkit::setAlertPresenter(nullptr);
}

fs::path UiFixture::autostartFolder() const { return dir / "config" / "autostart"; }

}  // namespace uitest
