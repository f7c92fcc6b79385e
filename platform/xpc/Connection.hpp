// The stand-in for NSXPCConnection, over D-Bus (sdbus-c++). A client
// connection names a Mach service, which here is a bus name on the system bus
// (or on the bus that QUELLON_XPC_BUS_ADDRESS names); the service is started
// on demand by D-Bus activation. Each connection has its own bus connection,
// so the service sees every connection as a peer of its own. Replies, error
// handlers and the invalidation and interruption handlers run on the
// connection's own threads, never on the caller's; calls have no timeout.
//
// The service side gets one Connection per peer from its Listener: it carries
// the peer's user and process identifiers as the bus daemon recorded them when
// the peer connected, the exported interface and object, and an optional
// check that each of the peer's messages must pass.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "platform/xpc/Error.hpp"
#include "platform/xpc/Interface.hpp"
#include "platform/xpc/RemoteProxy.hpp"

namespace platform::xpc {

class Listener;
struct ClientCore;
struct PeerCore;

class Connection {
 public:
  // NSXPCConnectionPrivileged: the service runs as root. Every service of
  // this system is a system-bus service, so the option is recorded only.
  static constexpr std::uint64_t kPrivileged = 4096;

  // initWithMachServiceName:options:
  static std::shared_ptr<Connection> create(std::string machServiceName, std::uint64_t options = 0);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& serviceName() const { return serviceName_; }
  std::uint64_t options() const { return options_; }

  // ---- client side ----
  void setRemoteObjectInterface(InterfacePtr interface);
  // Runs once, when the connection is invalidated (by invalidate(), or when
  // the service cannot be reached or refuses the connection).
  void setInvalidationHandler(std::function<void()> handler);
  // Runs when the service went away while a message was outstanding.
  void setInterruptionHandler(std::function<void()> handler);
  // Messages sent before resume() wait until it is called.
  void resume();
  // Closes the connection after flushing what was sent; outstanding messages
  // get their error handler. Safe to call from a reply handler.
  void invalidate();

  // A proxy of the remote object; nullptr when the remote interface is not
  // an interface of P. The error handler runs for each of its messages that
  // fails, in place of that message's reply.
  template <class P>
  std::shared_ptr<P> remoteObjectProxyWithErrorHandler(ErrorHandler handler) {
    auto typed = std::dynamic_pointer_cast<const Interface<P>>(remoteInterface());
    if (!typed) return nullptr;
    return typed->makeProxy(makeSender(std::move(handler)));
  }

  // ---- service side ----
  void setExportedInterface(InterfacePtr interface);
  template <class P>
  void setExportedObject(std::shared_ptr<P> object) {
    setExportedObjectErased(std::static_pointer_cast<void>(std::move(object)), typeid(P));
  }
  // The peer's effective user and process (service side; -1 on a client),
  // from the bus daemon's record of the peer's connection. The process id is
  // the one the peer had when it connected and may belong to another process
  // by now: it is for logs only.
  uid_t effectiveUserIdentifier() const;
  pid_t processIdentifier() const;
  // The peer's unique bus name (service side).
  const std::string& peerName() const;
  // Whether the peer and the service meet on the system bus (service side).
  bool peerIsOnSystemBus() const;
  // True once the peer's connection to the bus has ended (service side): its
  // messages that had not started are dropped, and work still running for
  // it may stop early (a program it started may be ended), since nobody is
  // left to take the reply.
  bool peerHasLeft() const;
  // Asked with the selector of each of the peer's messages before the
  // exported object gets it (service side, on the peer's thread); an Error
  // refuses that message with org.freedesktop.DBus.Error.AccessDenied and the
  // error's text, and the object never sees it.
  using MessageAuthorization = std::function<Result<void>(const std::string& selector)>;
  void setMessageAuthorization(MessageAuthorization check);

  // The service-side connection whose message the calling thread handles;
  // nullptr outside a method of an exported object.
  static Connection* current();

 private:
  friend class Listener;
  friend struct PeerCore;
  Connection(std::string serviceName, std::uint64_t options);

  InterfacePtr remoteInterface() const;
  std::shared_ptr<MessageSender> makeSender(ErrorHandler handler);
  void setExportedObjectErased(std::shared_ptr<void> object, const std::type_info& type);

  std::string serviceName_;
  std::uint64_t options_ = 0;
  std::shared_ptr<ClientCore> client_;
  std::shared_ptr<PeerCore> peer_;  // set on the service side only
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace platform::xpc
