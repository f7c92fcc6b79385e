#include "tests/application/AppTestEnvironment.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "app/disks/Console.hpp"
#include "platform/appkit/Alert.hpp"
#include "platform/appkit/NamedColor.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/http/Session.hpp"
#include "quellon/BundleLayout.hpp"

namespace apptest {

namespace fs = std::filesystem;
namespace fd = platform::foundation;

EnvGuard::EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

EnvGuard::~EnvGuard() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

struct AppTest::Captured {
  mutable std::mutex mutex;
  std::vector<Event> events;
  std::vector<std::string> lines;
};

namespace {

std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

void writeInfoPlist(const fs::path& file, const std::map<std::string, std::string>& info) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : info) {
    text += "<key>" + xmlEscaped(key) + "</key><string>" + xmlEscaped(value) + "</string>\n";
  }
  text += "</dict>\n</plist>\n";
  uitest::writeFile(file, text);
}

}  // namespace

AppTest::AppTest()
    : configHome("XDG_CONFIG_HOME", (dir / "config").string()),
      stateHome("XDG_STATE_HOME", (dir / "state").string()),
      runtimeDir("XDG_RUNTIME_DIR", std::nullopt),
      alerts(std::make_shared<appkit::testing::ScriptedAlerts>()),
      urls(std::make_unique<appkit::testing::UrlRecorder>()),
      transport(std::make_shared<platform::http::ScriptedTransport>()),
      captured_(std::make_shared<Captured>()) {
  fd::UserDefaults::setStandardUserDefaults(std::make_shared<fd::UserDefaults>(dir / "defaults"));
  appkit::setAlertPresenter(alerts);
  platform::http::Session::setShared(std::make_shared<platform::http::Session>(transport));
  std::weak_ptr<Captured> weak = captured_;
  console::setSink([weak](const std::string& line) {
    if (auto c = weak.lock()) {
      std::lock_guard lock(c->mutex);
      c->lines.push_back(line);
    }
  });
  disk_events::setSink([weak](const std::string& name, const disk_events::Properties& p) {
    if (auto c = weak.lock()) {
      std::lock_guard lock(c->mutex);
      c->events.push_back({name, p});
    }
  });
  useBundle({});
}

AppTest::~AppTest() {
  EXPECT_TRUE(alerts->pending().empty()) << "an expected alert never came";
  console::setSink(nullptr);
  disk_events::setSink(nullptr);
  platform::http::Session::setShared(nullptr);
  appkit::setAlertPresenter(nullptr);
  appkit::setNamedColorTable(std::nullopt);
  fd::Bundle::setMainBundle(nullptr);
  fd::UserDefaults::setStandardUserDefaults(nullptr);
}

void AppTest::useBundle(const std::map<std::string, std::string>& extra) {
  static int count = 0;
  const fs::path bundle = dir / ("Quellon_Pro" + std::to_string(++count) + ".app");
  const fs::path contents = bundle / "Contents";
  std::map<std::string, std::string> info = {
      {"CFBundleIdentifier", "com.velto.mac.utility.website.ntfs"},
      {"CFBundleExecutable", "Quellon_Pro"},
      {"CFBundleShortVersionString", "1.2.3"},
  };
  for (const auto& [key, value] : extra) info[key] = value;
  writeInfoPlist(contents / "Info.plist", info);
  const fs::path packaged = fs::path(QUELLON_APP_BUNDLE_DIR) / "Contents/Resources";
  fs::create_directories(contents / "Resources/en.lproj");
  fs::copy_file(packaged / "en.lproj/Localizable.strings",
                contents / "Resources/en.lproj/Localizable.strings");
  fs::copy_file(packaged / "Colors.plist", contents / "Resources/Colors.plist");
  const fs::path login =
      contents / "Library/LoginItems/Quellon_Pro_LoginItem.app/Contents";
  writeInfoPlist(login / "Info.plist",
                 {{"CFBundleIdentifier", "com.velto.mac.utility.website.ntfs-LoginItem"},
                  {"CFBundleExecutable", "Quellon_Pro_LoginItem"}});
  uitest::writeFile(login / "MacOS/Quellon_Pro_LoginItem", "#!/bin/sh\n");
  auto opened = fd::Bundle::open(bundle);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  fd::Bundle::setMainBundle(opened.value());
  appkit::setNamedColorTable(contents / "Resources/Colors.plist");
}

std::vector<Event> AppTest::events() const {
  std::lock_guard lock(captured_->mutex);
  return captured_->events;
}

std::vector<std::string> AppTest::lines() const {
  std::lock_guard lock(captured_->mutex);
  return captured_->lines;
}

bool AppTest::hasLine(const std::string& line) const {
  for (const auto& l : lines()) {
    if (l == line) return true;
  }
  return false;
}

fs::path AppTest::autostartEntry() const {
  return dir / "config/autostart/com.velto.mac.utility.website.ntfs-LoginItem.desktop";
}

}  // namespace apptest
