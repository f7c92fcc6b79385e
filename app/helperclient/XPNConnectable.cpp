// Making, dropping and replacing the helper connection of an XPNConnectable.
#include "app/helperclient/XPNConnectable.hpp"

#include <utility>

#include "app/console/Console.hpp"
#include "platform/xpc/Error.hpp"

namespace app::helperclient {

XPNConnectable::XPNConnectable(HelperConnectionFactory factory)
    : state_(std::make_shared<State>()) {
  state_->factory = std::move(factory);
}

XPNConnectable::~XPNConnectable() = default;

HelperConnectionPtr XPNConnectable::helperToolConnection() const {
  std::lock_guard lock(state_->mutex);
  return state_->connection;
}

void XPNConnectable::setHelperToolConnection(HelperConnectionPtr connection) {
  std::lock_guard lock(state_->mutex);
  state_->connection = std::move(connection);
}

void XPNConnectable::setHelperConnectionFactory(HelperConnectionFactory factory) {
  std::lock_guard lock(state_->mutex);
  state_->factory = std::move(factory);
}

void XPNConnectable::connectToHelperTool() { connect(state_); }

HelperConnectionPtr XPNConnectable::connect(const std::shared_ptr<State>& state) {
  HelperConnectionPtr connection;
  {
    std::lock_guard lock(state->mutex);
    if (state->connection) return state->connection;
    if (!state->factory) return nullptr;
    connection = state->factory(kHelperToolMachServiceName, kConnectionOptions);
    if (!connection) return nullptr;
    state->connection = connection;
  }
  // The handler holds the state and its connection weakly: a connection must
  // not keep itself alive through its handler, and a handler that runs late
  // must not drop a newer connection (weak pointers compare by owner, so a
  // new connection at the same address is never mistaken for the old one).
  std::weak_ptr<State> weakState = state;
  std::weak_ptr<HelperConnection> weakConnection = connection;
  connection->setInvalidationHandler([weakState, weakConnection] {
    if (auto owner = weakState.lock()) {
      std::lock_guard lock(owner->mutex);
      const bool same = !owner->connection.owner_before(weakConnection) &&
                        !weakConnection.owner_before(owner->connection);
      if (owner->connection && same) owner->connection = nullptr;
    }
    console::debugLine("XPC connection invalidated");
  });
  connection->resume();
  return connection;
}

void XPNConnectable::invalidate(const std::shared_ptr<State>& state,
                                const HelperConnectionPtr& connection) {
  if (!connection) return;
  if (state) {
    std::lock_guard lock(state->mutex);
    if (state->connection == connection) state->connection = nullptr;
  }
  connection->invalidateWhenIdle();
}

void XPNConnectable::invalidateHelperToolConnection(const HelperConnectionPtr& connection) {
  invalidate(state_, connection);
}

std::function<void()> XPNConnectable::helperToolConnectionInvalidator(
    const HelperConnectionPtr& connection) const {
  std::weak_ptr<State> weakState = state_;
  std::weak_ptr<HelperConnection> weakConnection = connection;
  return [weakState, weakConnection] {
    if (auto strong = weakConnection.lock()) invalidate(weakState.lock(), strong);
  };
}

std::optional<XPNConnectable::HelperRequest> XPNConnectable::beginHelperRequest(
    platform::xpc::ErrorHandler onError) const {
  // Callers connect first, but another request's reply may end that
  // connection on another thread in the meantime: then a fresh one is made
  // here. A connection that another request has just ended is dropped from
  // the field before it is marked, so the field is read again once.
  HelperConnectionPtr connection;
  for (int attempt = 0; attempt < 2 && !connection; ++attempt) {
    connection = connect(state_);
    if (!connection) return std::nullopt;
    if (!connection->tryBeginRequest()) connection = nullptr;
  }
  if (!connection) return std::nullopt;
  // Ends the request once, whichever of reply and error comes; holds the
  // connection weakly so that a pending reply does not keep it alive.
  auto done = std::make_shared<std::once_flag>();
  std::weak_ptr<HelperConnection> weakConnection = connection;
  std::function<void()> finished = [done, weakConnection] {
    std::call_once(*done, [&] {
      if (auto strong = weakConnection.lock()) strong->endRequest();
    });
  };
  // A request that failed because its connection is invalid takes the
  // connection out of use before anyone hears of the failure: its
  // invalidation handler runs later, on another thread, and a request made
  // in answer to the failure must go on a fresh connection. (An interrupted
  // connection stays in use: it reconnects.)
  auto helper = connection->remoteObjectProxyWithErrorHandler(
      [onError = std::move(onError), finished,
       retire = helperToolConnectionInvalidator(connection)](const platform::Error& error) {
        if (error.code == platform::xpc::kConnectionInvalid) retire();
        if (onError) onError(error);
        finished();
      });
  if (!helper) {
    finished();
    return std::nullopt;
  }
  return HelperRequest{std::move(connection), std::move(helper), std::move(finished)};
}

}  // namespace app::helperclient
