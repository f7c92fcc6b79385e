// Quellon_Pro_LoginItem: started at login (XDG autostart), it starts the
// application unless it already runs, and quits once the application is up.
#include <QCoreApplication>
#include <QTimer>

#include "loginitem/LoginItemDelegate.hpp"
#include "platform/appkit/MainLoopDriver.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/SessionBus.hpp"
#include "shared/NotificationNames.hpp"

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  appkit::installQtMainLoopDriver();
  namespace fd = platform::foundation;

  auto bus = fd::SessionBus::shared();
  // One login item at a time: its bundle identifier is its bus name.
  if (bus && bus->claimName(notification_names::kLoginItemBundleIdentifier, true) ==
                 fd::NameClaim::Taken) {
    return 0;
  }
  LoginItemDelegate delegate(bus, [](int status) { QCoreApplication::exit(status); });
  const auto ownBundle = fd::Bundle::mainBundle()->bundlePath();
  QTimer::singleShot(0, &application, [&delegate, ownBundle] { delegate.start(ownBundle); });
  return QCoreApplication::exec();
}
