// The stand-in for NSXPCListener: owns a Mach service name, which here is a
// bus name, and serves one interface under it. The first message of a new
// peer creates its Connection and asks the delegate whether to accept it
// (on the peer's own thread, so a slow decision such as an interactive
// authorisation holds up nobody else); a refused peer's messages are answered
// with org.freedesktop.DBus.Error.AccessDenied and never reach the object.
// Messages of one peer run one after the other on that peer's thread;
// different peers run at the same time, as XPC serves its connections.
// A peer's user and process are the bus daemon's record of its connection
// (GetConnectionCredentials), taken before its first message is served; a
// peer the daemon cannot name is refused.
#pragma once

#include <memory>
#include <string>

#include "platform/core/Result.hpp"
#include "platform/xpc/Connection.hpp"
#include "platform/xpc/Interface.hpp"

namespace platform::xpc {

class Listener;

class ListenerDelegate {
 public:
  virtual ~ListenerDelegate() = default;
  // Configure the new connection (exported interface and object, resume) and
  // answer true to serve it.
  virtual bool shouldAcceptNewConnection(Listener& listener,
                                         const ConnectionPtr& newConnection) = 0;
};

class Listener {
 public:
  // initWithMachServiceName:. D-Bus needs the methods before the first
  // message arrives, so the listener is told the interface it serves; a
  // connection exports (a subset of) it.
  Listener(std::string machServiceName, InterfacePtr servedInterface);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  const std::string& serviceName() const { return serviceName_; }
  void setDelegate(ListenerDelegate* delegate);  // not owned, as the platform's weak delegate

  // Connects to the bus, registers the methods and takes the bus name.
  Result<void> resume();
  // Serves on the calling thread until invalidate() or until the bus
  // connection ends; returns why it stopped.
  Result<void> run();
  // Stops serving; run() returns. Safe from any thread.
  void invalidate();

 private:
  struct Core;
  std::string serviceName_;
  std::shared_ptr<Core> core_;
};

}  // namespace platform::xpc
