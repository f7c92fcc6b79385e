// The login item's start-up: when the application already runs it quits at
// once; otherwise it listens for "killLauncher" from the application, starts
// the application bundle four folders up from its own, and quits when the
// application says it is up. It gives up (status 1) when that bundle is not
// the application or cannot be started, so that it never waits forever.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/foundation/SessionBus.hpp"

class LoginItemDelegate {
 public:
  // `bus`: none means no session bus (nothing can report the application's
  // start, so the login item starts it and quits). `quit` ends the event loop
  // with a status.
  LoginItemDelegate(std::shared_ptr<platform::foundation::SessionBus> bus,
                    std::function<void(int status)> quit);

  // applicationDidFinishLaunching, for the login item bundle at `ownBundle`.
  void start(const std::filesystem::path& ownBundle);

  // The main application's bundle: `ownBundle` with its last four components
  // removed.
  static std::filesystem::path mainBundlePath(const std::filesystem::path& ownBundle);

 private:
  std::shared_ptr<platform::foundation::SessionBus> bus_;
  std::function<void(int)> quit_;
  std::shared_ptr<void> observer_;
};
