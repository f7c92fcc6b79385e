// The service-side state of one peer's connection (internal to platform/xpc).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>

#include "platform/xpc/Connection.hpp"
#include "platform/xpc/Interface.hpp"
#include "platform/xpc/SerialWorker.hpp"

namespace platform::xpc {

struct PeerCore {
  std::string peerName;
  uid_t uid = static_cast<uid_t>(-1);
  pid_t pid = -1;
  bool onSystemBus = false;

  std::mutex mutex;
  InterfacePtr exportedInterface;
  std::shared_ptr<void> exportedObject;
  const std::type_info* exportedType = nullptr;
  bool resumed = false;
  std::function<void()> invalidationHandler;
  Connection::MessageAuthorization messageAuthorization;

  // Decided by the listener's delegate before the peer's first message runs.
  std::atomic<bool> accepted{false};
  // The peer's connection to the bus has ended: its waiting work is dropped
  // and nothing is sent to it any more.
  std::atomic<bool> gone{false};
  std::shared_ptr<detail::SerialWorker> worker;
  // Which check of the listener's found the peer (a peer that came after a
  // check of the bus's names had begun is not judged by it).
  std::uint64_t generation = 0;
};

namespace detail {
// Sets the connection that Connection::current() answers on this thread.
void setCurrentConnection(Connection* connection);
}  // namespace detail

}  // namespace platform::xpc
