// The stand-in for NSXPCListener: owns a Mach service name, which here is a
// bus name, and serves one interface under it. The first message of a new
// peer creates its Connection and asks the delegate whether to accept it
// (on the peer's own thread, so a slow decision such as an interactive
// authorisation holds up nobody else); a refused peer's messages are answered
// with org.freedesktop.DBus.Error.AccessDenied and never reach the object.
// Messages of one peer run one after the other on that peer's thread;
// different peers run at the same time, as XPC serves its connections. A
// peer has a thread only while it has work: an idle peer costs none.
//
// A peer's user and process are the bus daemon's record of its connection
// (GetConnectionCredentials), asked without holding up the bus thread and
// taken before its first message is served. A question the daemon leaves
// unanswered past its deadline is asked once more; a peer the daemon cannot
// name is answered org.freedesktop.DBus.Error.Failed ("could not identify")
// and nothing runs for it.
//
// What one peer can make the service hold is bounded. Each argument is
// checked against its method's bound before it is copied out of the message
// (org.freedesktop.DBus.Error.InvalidArgs beyond it), and a peer's messages
// that wait for its earlier ones to finish are bounded in number and bytes
// (org.freedesktop.DBus.Error.LimitsExceeded beyond them). When a peer
// leaves (the bus says so, or a regular check of the bus's names finds it
// gone, should that notice have been lost), its waiting messages are
// dropped and Connection::peerHasLeft() tells work still running for it.
//
// A method without a reply block is one-way: its D-Bus method carries the
// NoReply annotation and is served without a reply; a caller that asks for
// one anyway gets an empty reply as soon as the message is taken, so that
// nobody waits for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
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

// The most one peer's messages that wait (not yet started) may hold.
struct PeerLimits {
  std::size_t queuedMessages = 16;
  std::size_t queuedBytes = 1024 * 1024;
  // How long the bus daemon may take to say who a peer is, each of the two
  // times it is asked.
  std::chrono::milliseconds identifyTimeout = std::chrono::seconds(10);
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
  // Before resume().
  void setPeerLimits(PeerLimits limits);
  // With a period above zero, run() returns once the service has had no
  // peer and no work for that long: it asks the bus to take back its name
  // (so the next message starts the service again by D-Bus activation) and
  // serves on until the bus has done so; then it serves every message that
  // had reached it by then and finishes every identification under way,
  // refuses what still arrives (addressed to its unique name), and returns.
  // Should the bus not take the name back, it serves on as before. Zero
  // (the default): it serves until invalidate(). Before run().
  void setIdleExit(std::chrono::milliseconds period);

  // Connects to the bus, registers the methods and takes the bus name.
  Result<void> resume();
  // Serves on the calling thread until invalidate(), the idle exit or until
  // the bus connection ends; returns why it stopped (the idle exit is no
  // error).
  Result<void> run();
  // Stops serving; run() returns. Safe from any thread.
  void invalidate();

 private:
  struct Core;
  std::mutex resumeMutex_;
  std::string serviceName_;
  std::shared_ptr<Core> core_;
};

}  // namespace platform::xpc
