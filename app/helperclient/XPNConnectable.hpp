// XPNConnectable: an object that talks to the privileged helper over its own
// connection. The connection is made on first need by connectToHelperTool,
// lives until it is invalidated, and is made again by the next
// connectToHelperTool. The disk controller and the application delegate each
// derive from it and so each own one connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/helperclient/HelperConnection.hpp"

namespace app::helperclient {

class XPNConnectable {
 public:
  // The helper's Mach service and the privileged option of its connection.
  static constexpr const char* kHelperToolMachServiceName = shared::kHelperToolMachServiceName;
  static constexpr std::uint64_t kConnectionOptions = 4096;  // NSXPCConnectionPrivileged

  // Connections come from `factory`; by default real XPC connections.
  explicit XPNConnectable(HelperConnectionFactory factory = xpcHelperConnectionFactory());
  virtual ~XPNConnectable();
  XPNConnectable(const XPNConnectable&) = delete;
  XPNConnectable& operator=(const XPNConnectable&) = delete;

  // The current connection; nullptr while none exists. Safe from any thread.
  HelperConnectionPtr helperToolConnection() const;
  void setHelperToolConnection(HelperConnectionPtr connection);

  // Makes the connection when there is none: to the helper's Mach service
  // with the privileged option, remote interface HelperToolProtocol, and an
  // invalidation handler that drops it and writes the debug line
  // "XPC connection invalidated"; then resumes it.
  void connectToHelperTool();

  // Invalidates `connection` after a request that ends its use, as soon as
  // no other request waits for a reply on it. When it is still this object's
  // connection it is dropped at once, so that the next connectToHelperTool
  // makes a fresh one even before the invalidation handler has run.
  void invalidateHelperToolConnection(const HelperConnectionPtr& connection);

  // The same as a function for a reply handler: it holds neither this object
  // nor the connection, so a pending reply keeps neither alive.
  std::function<void()> helperToolConnectionInvalidator(
      const HelperConnectionPtr& connection) const;

  // One request with a reply on the current connection, made afresh when
  // another request's reply has ended it meanwhile: the connection, a proxy
  // whose messages that fail run `onError`, and `finished`, which the reply
  // handler calls once it has handled the reply (the error path calls it by
  // itself after `onError`). None when no connection can be made.
  struct HelperRequest {
    HelperConnectionPtr connection;
    std::shared_ptr<shared::HelperToolProtocol> helper;
    std::function<void()> finished;
  };
  std::optional<HelperRequest> beginHelperRequest(platform::xpc::ErrorHandler onError) const;

  // Replaces where connections come from (tests use a scripted helper).
  void setHelperConnectionFactory(HelperConnectionFactory factory);

 private:
  // Shared with the invalidation handlers, which may run after the owner is gone.
  struct State {
    mutable std::mutex mutex;
    HelperConnectionPtr connection;
    HelperConnectionFactory factory;
  };
  // The current connection, made and resumed when there is none; null when
  // the factory gives none.
  static HelperConnectionPtr connect(const std::shared_ptr<State>& state);
  static void invalidate(const std::shared_ptr<State>& state,
                         const HelperConnectionPtr& connection);
  std::shared_ptr<State> state_;
};

}  // namespace app::helperclient
