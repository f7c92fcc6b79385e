#include "loginitem/LoginItemDelegate.hpp"

#include <iostream>

#include "platform/appkit/Workspace.hpp"
#include "platform/foundation/Bundle.hpp"
#include "shared/NotificationNames.hpp"

namespace fd = platform::foundation;
namespace names = notification_names;

LoginItemDelegate::LoginItemDelegate(std::shared_ptr<fd::SessionBus> bus,
                                     std::function<void(int)> quit)
    : bus_(std::move(bus)), quit_(std::move(quit)) {}

std::filesystem::path LoginItemDelegate::mainBundlePath(const std::filesystem::path& ownBundle) {
  std::filesystem::path path = ownBundle;
  while (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
  for (int i = 0; i < 4; ++i) path = path.parent_path();
  return path;
}

void LoginItemDelegate::start(const std::filesystem::path& ownBundle) {
  // 1. and 2. The application already runs.
  if (bus_ && bus_->runningApplicationCount(names::kMainBundleIdentifier) > 0) {
    quit_(0);
    return;
  }
  // Only the application's own bundle is started.
  const auto bundlePath = mainBundlePath(ownBundle);
  auto bundle = fd::Bundle::open(bundlePath);
  if (!bundle.ok() || bundle.value()->bundleIdentifier() != names::kMainBundleIdentifier) {
    std::cerr << "login item: " << bundlePath << " is not the application's bundle\n";
    quit_(1);
    return;
  }
  // 3. Listen before starting, so that the application's word cannot be missed.
  if (bus_) {
    observer_ = bus_->addObserver(names::kKillLauncher,
                                  [this](const std::string&, const std::string& object) {
                                    if (object == names::kMainBundleIdentifier) quit_(0);
                                  });
  }
  // 4. and 5.
  if (!appkit::launchApplication(bundlePath)) {
    std::cerr << "login item: the application could not be started\n";
    quit_(1);
    return;
  }
  // 6. Without a session bus nobody can say the application is up.
  if (!bus_) quit_(0);
}
