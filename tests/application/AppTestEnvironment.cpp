/*
 * Sets up the application tests' surroundings and reads back what the application emitted. The
 * fixture's constructor installs a scripted HTTP transport as the shared session. It routes
 * console lines and disk-operation events into one mutex-guarded Captured record, lays out a login
 * item inside the test bundle and points named colours at the bundle's Colors.plist. The
 * destructor unhooks the sinks and the session. The sinks hold only a weak pointer, so a call that
 * arrives after the fixture is gone is dropped, and the reading helpers return copies taken under
 * the lock.
 */
#include "tests/application/AppTestEnvironment.hpp"

#include <QUrl>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/console/Console.hpp"
#include "app/ui/main/QWViewController.hpp"
#include "platform/appkit/NamedColor.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/http/Session.hpp"
#include "platform/plist/File.hpp"
#include "quellon/BundleLayout.hpp"

namespace apptest {

namespace fs = std::filesystem;
namespace fd = platform::foundation;
namespace plist = platform::plist;

// The install-state handler and the terminator do nothing, so no test ends the process or reacts
// to driver state unless it installs its own; Host::Window makes the status item draw in its
// fallback window.
AppDelegate::Options quietDelegateOptions(
    app::helperclient::HelperConnectionFactory helperConnections) {
  AppDelegate::Options options;
  options.statusHost = appkit::StatusItem::Host::Window;
  options.helperConnections = std::move(helperConnections);
  options.mainScreen = &QWViewController::make;
  options.installStateHandler = [](AppDelegate&, shared::KernelInstallState) {};
  options.terminator = [](int) {};
  return options;
}

// Shared by the fixture and the global sinks; the mutex is mutable so that the const readers can
// lock it, and it keeps sink writes from overlapping the readers' copies.
struct AppTest::Captured {
  mutable std::mutex mutex;
  std::vector<Event> events;
  std::vector<std::string> lines;
};

AppTest::AppTest()
    : transport(std::make_shared<platform::http::ScriptedTransport>()),
      captured_(std::make_shared<Captured>()) {
  runtimeDir_.set("XDG_RUNTIME_DIR", nullptr);
  platform::http::Session::setShared(std::make_shared<platform::http::Session>(transport));
  // The sinks are global, so they capture a weak pointer: they do not keep the record alive, and a
  // line or event sent after the fixture ends is discarded.
  std::weak_ptr<Captured> weak = captured_;
  app::console::setSink([weak](const std::string& line) {
    if (auto c = weak.lock()) {
      std::lock_guard lock(c->mutex);
      c->lines.push_back(line);
    }
  });
  app::helperclient::disk_events::setSink(
      [weak](const std::string& name, const app::helperclient::disk_events::Properties& p) {
        if (auto c = weak.lock()) {
          std::lock_guard lock(c->mutex);
          c->events.push_back({name, {p.begin(), p.end()}});
        }
      });
  // A login item the autostart entry can point at.
  const fs::path login =
      bundlePath() / "Contents/Library/LoginItems/Quellon_Pro_LoginItem.app/Contents";
  // The executable is a one-line shell script, and the Info.plist names it as CFBundleExecutable;
  // its CFBundleIdentifier is the same string that autostartEntry() builds the .desktop file name
  // from.
  fs::create_directories(login / "MacOS");
  std::ofstream(login / "MacOS/Quellon_Pro_LoginItem") << "#!/bin/sh\n";
  (void)plist::writeFile(
      login / "Info.plist",
      plist::Value(plist::Dictionary{
          {"CFBundleIdentifier", plist::Value("com.velto.mac.utility.website.ntfs-LoginItem")},
          {"CFBundleExecutable", plist::Value("Quellon_Pro_LoginItem")}}),
      plist::Format::Xml);
  appkit::setNamedColorTable(bundlePath() / "Contents/Resources/Colors.plist");
}

// Clears both sinks and the shared session, so that a later fixture does not write into this one's
// record or use its transport.
AppTest::~AppTest() {
  app::console::setSink(nullptr);
  app::helperclient::disk_events::setSink(nullptr);
  platform::http::Session::setShared(nullptr);
}

std::string bundledPageUrl(const std::string& page) {
  // fs::canonical throws when the page does not exist and resolves symlinks, so the URL names the
  // real file.
  const fs::path file = fs::canonical(fd::Bundle::mainBundle()->resourcePath() / page);
  return QUrl::fromLocalFile(QString::fromStdString(file.string()))
      .toString(QUrl::FullyEncoded)
      .toStdString();
}

void AppTest::useBundle(const std::map<std::string, std::string>& extra,
                        const std::vector<std::string>& without) {
  const fs::path infoPath = bundlePath() / "Contents/Info.plist";
  // The packaged Info.plist is only read; the merged copy is written into the test bundle instead.
  const fs::path packaged = fs::path(QUELLON_APP_BUNDLE_DIR) / "Contents/Info.plist";
  auto info = plist::readFile(packaged);
  // An ASSERT in a void function returns from useBundle, so on failure the previous main bundle
  // stays in place.
  ASSERT_TRUE(info.ok() && info->dictionary()) << "the packaged Info.plist";
  plist::Dictionary dictionary = *info->dictionary();
  // The overlay is applied before the removals, so a key given in both `extra` and `without` ends
  // up absent.
  for (const auto& [key, value] : extra) dictionary[key] = plist::Value(value);
  for (const auto& key : without) dictionary.erase(key);
  ASSERT_TRUE(plist::writeFile(infoPath, plist::Value(dictionary), plist::Format::Xml).ok());
  auto bundle = fd::Bundle::open(bundlePath());
  ASSERT_TRUE(bundle.ok()) << bundle.error().message;
  // Reopened and installed so that lookups through mainBundle() see the rewritten values.
  fd::Bundle::setMainBundle(bundle.value());
}

std::vector<Event> AppTest::trackedEvents() const {
  std::lock_guard lock(captured_->mutex);
  // Returns a copy taken under the lock, so callers can iterate without holding it while the sinks
  // keep appending.
  return captured_->events;
}

std::vector<std::string> AppTest::lines() const {
  std::lock_guard lock(captured_->mutex);
  return captured_->lines;
}

// Matches whole lines only: "succeed" alone would not match "succeed to add login item".
bool AppTest::hasLine(const std::string& line) const {
  for (const auto& l : lines()) {
    if (l == line) return true;
  }
  return false;
}

fs::path AppTest::autostartEntry() const {
  return autostartFolder() / "com.velto.mac.utility.website.ntfs-LoginItem.desktop";
}

}  // namespace apptest
