// What the application needs of a connection to its privileged helper: a proxy
// of the helper's protocol whose failed messages go to an error handler, an
// invalidation handler, resume and invalidate. The real connection is an XPC
// connection over the system bus; the scripted one (ScriptedHelperTool.hpp)
// answers from the test's script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/xpc/Error.hpp"
#include "shared/HelperToolProtocol.hpp"

namespace app::helperclient {

class HelperConnection : public std::enable_shared_from_this<HelperConnection> {
 public:
  virtual ~HelperConnection() = default;

  // Runs once, when the connection is invalidated (by invalidate(), or when
  // the helper cannot be reached); on another thread than the caller's.
  virtual void setInvalidationHandler(std::function<void()> handler) = 0;
  virtual void resume() = 0;
  // Closes the connection; outstanding messages get their error handler.
  virtual void invalidate() = 0;
  // A proxy of the helper; each of its messages that fails runs `handler`
  // instead of its reply. Nullptr when the connection cannot make one.
  virtual std::shared_ptr<shared::HelperToolProtocol> remoteObjectProxyWithErrorHandler(
      platform::xpc::ErrorHandler handler) = 0;

  // Requests with a reply that are on their way. A request that ends the
  // connection's use (invalidateWhenIdle) must not cut off the requests of
  // other operations that share the connection: the connection is then
  // invalidated when the last of them has its reply or error, and until
  // then it keeps itself alive (its owner has let go of it by then, and a
  // connection that goes away drops the replies it still waits for).
  // False once the connection waits to be invalidated: the request must
  // then go on a newer connection.
  bool tryBeginRequest();
  void endRequest();
  void invalidateWhenIdle();

 private:
  std::mutex requestsMutex_;
  std::size_t requestsInFlight_ = 0;
  bool invalidateWhenIdle_ = false;
  std::shared_ptr<HelperConnection> untilIdle_;  // this, while it waits to be idle
};

using HelperConnectionPtr = std::shared_ptr<HelperConnection>;

// Makes a connection to a Mach service with the given options; nullptr when
// none can be made.
using HelperConnectionFactory =
    std::function<HelperConnectionPtr(const std::string& machServiceName, std::uint64_t options)>;

// The factory of real connections: XPC connections (platform/xpc) whose
// remote interface is the helper's protocol.
HelperConnectionFactory xpcHelperConnectionFactory();

}  // namespace app::helperclient
