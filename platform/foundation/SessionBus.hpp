// The stand-in for running applications by bundle identifier and for the
// distributed notification centre: the user's D-Bus session bus (sdbus-c++).
// Each program owns its bundle identifier as a bus name; a distributed
// notification is a session-bus signal carrying (name, object). Without a
// session bus nothing runs and nothing is delivered.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

enum class NameClaim {
  Owner,   // this program now owns the name
  Queued,  // another program owns it; this one waits in the name's queue
  Taken,   // another program owns it and this one asked not to queue
  Failed,  // no bus, or the bus refused (an invalid name)
};

class SessionBus {
 public:
  // The process's connection to the session bus, made on first use; none when
  // there is no session bus (tried again on the next call).
  static std::shared_ptr<SessionBus> shared();
  // A connection of its own to the bus at `address` (the session bus when
  // none); none when it cannot connect.
  static std::shared_ptr<SessionBus> connect(std::optional<std::string> address = std::nullopt);
  // Makes `bus` the process's connection (tests: one to a bus of their own,
  // and none again when they are done); none connects afresh on the next
  // use. A connection whose bus goes away stays, answering nothing.
  static void setShared(std::shared_ptr<SessionBus> bus);

  virtual ~SessionBus() = default;

  // Claims `bundleIdentifier` as a bus name for this connection. A
  // single-instance program claims with `doNotQueue`.
  virtual NameClaim claimName(const std::string& bundleIdentifier, bool doNotQueue) = 0;
  // How many connections own or wait for `bundleIdentifier`: the running
  // applications with that bundle identifier.
  virtual std::size_t runningApplicationCount(const std::string& bundleIdentifier) = 0;
  // Asks the owner of `bundleIdentifier` to come forward (its activation
  // handler runs); false when nobody owns the name.
  virtual bool activateApplication(const std::string& bundleIdentifier) = 0;
  // What runs, on the main queue, when another program asks this one to come
  // forward.
  virtual void setActivationHandler(std::function<void()> handler) = 0;

  // Asks the desktop's file manager (org.freedesktop.FileManager1, ShowItems)
  // to show the items of these file URIs in their folders; false when none
  // answers within a few seconds.
  virtual bool showItems(const std::vector<std::string>& uris) = 0;

  // Posts a distributed notification to every observer on the bus (this
  // program's own too).
  virtual void postNotification(const std::string& name, const std::string& object) = 0;
  using Observer = std::function<void(const std::string& name, const std::string& object)>;
  // Calls `observer` on the main queue for each notification named `name`
  // until the returned token is dropped.
  [[nodiscard]] virtual std::shared_ptr<void> addObserver(const std::string& name,
                                                          Observer observer) = 0;
};

// The distributed notification centre of this process: the shared session bus.
// Without a bus, posting does nothing and observers hear nothing.
namespace DistributedNotificationCenter {
void post(const std::string& name, const std::string& object);
[[nodiscard]] std::shared_ptr<void> addObserver(const std::string& name,
                                                SessionBus::Observer observer);
}  // namespace DistributedNotificationCenter

// NSWorkspace.runningApplications filtered by bundle identifier, as a count;
// 0 without a session bus.
std::size_t runningApplicationCount(const std::string& bundleIdentifier);

}  // namespace platform::foundation
