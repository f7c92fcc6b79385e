// The real helper connection: a platform XPC connection carrying the helper's
// protocol.
#include "app/helperclient/HelperConnection.hpp"

#include <utility>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/xpc/Connection.hpp"

namespace app::helperclient {

bool HelperConnection::tryBeginRequest() {
  std::lock_guard lock(requestsMutex_);
  if (invalidateWhenIdle_) return false;
  ++requestsInFlight_;
  return true;
}

void HelperConnection::endRequest() {
  std::shared_ptr<HelperConnection> self;
  {
    std::lock_guard lock(requestsMutex_);
    if (requestsInFlight_ > 0) --requestsInFlight_;
    if (requestsInFlight_ > 0 || !invalidateWhenIdle_) return;
    self = std::move(untilIdle_);
  }
  invalidate();
  // `self` may be the last hold on this connection: it goes after the call.
}

void HelperConnection::invalidateWhenIdle() {
  {
    std::lock_guard lock(requestsMutex_);
    invalidateWhenIdle_ = true;
    if (requestsInFlight_ > 0) {
      untilIdle_ = weak_from_this().lock();
      return;
    }
  }
  invalidate();
}

namespace {

class XpcHelperConnection final : public HelperConnection {
 public:
  explicit XpcHelperConnection(std::shared_ptr<platform::xpc::Connection> connection)
      : connection_(std::move(connection)) {
    connection_->setRemoteObjectInterface(shared::helperToolInterface());
  }

  void setInvalidationHandler(std::function<void()> handler) override {
    connection_->setInvalidationHandler(std::move(handler));
  }
  void resume() override { connection_->resume(); }
  // The connection is closed and released on the global queue, never on its
  // own reply thread: invalidation usually follows a reply, and a connection
  // torn down on its reply thread can end up joining that very thread.
  ~XpcHelperConnection() override {
    platform::dispatch::globalQueue()->async(
        [connection = std::move(connection_)]() mutable { connection.reset(); });
  }
  XpcHelperConnection(const XpcHelperConnection&) = delete;
  XpcHelperConnection& operator=(const XpcHelperConnection&) = delete;

  void invalidate() override {
    platform::dispatch::globalQueue()->async(
        [connection = connection_] { connection->invalidate(); });
  }
  std::shared_ptr<shared::HelperToolProtocol> remoteObjectProxyWithErrorHandler(
      platform::xpc::ErrorHandler handler) override {
    return connection_->remoteObjectProxyWithErrorHandler<shared::HelperToolProtocol>(
        std::move(handler));
  }

 private:
  std::shared_ptr<platform::xpc::Connection> connection_;
};

}  // namespace

HelperConnectionFactory xpcHelperConnectionFactory() {
  return [](const std::string& machServiceName, std::uint64_t options) -> HelperConnectionPtr {
    auto connection = platform::xpc::Connection::create(machServiceName, options);
    if (!connection) return nullptr;
    return std::make_shared<XpcHelperConnection>(std::move(connection));
  };
}

}  // namespace app::helperclient
