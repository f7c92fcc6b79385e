#include "platform/xpc/Connection.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/xpc/BusNames.hpp"
#include "platform/xpc/DbusCodec.hpp"
#include "platform/xpc/PeerCore.hpp"

namespace platform::xpc {

namespace {

// No call of this system has a timeout: a format can take minutes. sd-bus
// reads UINT64_MAX as "wait for ever".
constexpr std::uint64_t kNoTimeout = UINT64_MAX;
// How long closing waits for the service to confirm what was sent (it may
// have to be started first).
constexpr std::uint64_t kPingTimeout = 60ull * 1000 * 1000;

thread_local Connection* tCurrentConnection = nullptr;
// True on the threads that run a bus link's loop.
thread_local bool tOnLinkLoop = false;

bool isInterruption(const std::string& errorName) {
  return errorName == "org.freedesktop.DBus.Error.NoReply" ||
         errorName == "org.freedesktop.DBus.Error.Disconnected";
}

struct PendingCall {
  ErrorHandler errorHandler;
  std::function<void(WireValues)> reply;
  std::vector<WireKind> replyKinds;
  std::atomic<bool> finished{false};
  // True for the one caller that may finish the call (reply or error).
  bool claim() { return !finished.exchange(true); }
};

// The bus connection, its proxy and the thread that runs its loop; torn down
// together, never from the loop's own thread.
struct BusLink {
  std::unique_ptr<sdbus::IConnection> bus;
  std::unique_ptr<sdbus::IProxy> proxy;
  std::thread loop;
  // Whether its connection's destruction waits for its release (guarded by
  // the yard's lock).
  bool awaited = true;

  ~BusLink() {
    if (bus) bus->leaveEventLoop();
    if (loop.joinable()) loop.join();
    proxy.reset();
    bus.reset();  // flushes what was sent, then closes
  }
};

// Links are shared: a sender keeps the one it is sending on alive while it
// calls into sd-bus without holding the connection's lock. Whoever lets go
// last releases it, except on the link's own loop thread (a reply handler
// that closed the connection), which cannot join itself: there the link is
// parked in its connection's yard, and the connection's owner releases it
// when it closes the connection (invalidate, and at the latest the
// connection's destruction, which first waits until every link it has made
// is released or parked). So a process that closes its connection and
// leaves has released its links before it exits.
using LinkPtr = std::shared_ptr<BusLink>;

struct LinkYard {
  std::mutex mutex;
  std::condition_variable changed;
  // How many links the connection's destruction waits for.
  std::size_t awaited = 0;
  // Links let go on their own loop thread, waiting to be released.
  std::vector<BusLink*> parked;
  // The connection is gone: nobody releases parked links any more, so a link
  // let go on its loop thread after this is released on the global queue.
  bool abandoned = false;

  // Releases the parked links; with `final`, first waits until no awaited
  // link is left, and abandons the yard. On a link's loop thread, which can
  // neither wait for nor join a loop, the parked links go to the global
  // queue instead.
  void drain(bool final) {
    std::vector<BusLink*> releasing;
    {
      std::unique_lock lock(mutex);
      if (tOnLinkLoop) {
        if (!final) return;
        abandoned = true;
        for (BusLink* link : parked) dispatch::globalQueue()->async([link] { delete link; });
        parked.clear();
        return;
      }
      if (final) {
        changed.wait(lock, [this] { return awaited == 0; });
        abandoned = true;
      }
      releasing.swap(parked);
    }
    for (BusLink* link : releasing) delete link;
  }
};

LinkPtr adoptLink(std::unique_ptr<BusLink> fresh, const std::shared_ptr<LinkYard>& yard) {
  {
    std::lock_guard lock(yard->mutex);
    ++yard->awaited;
  }
  return LinkPtr(fresh.release(), [yard](BusLink* link) {
    const bool ownLoop = link->loop.joinable() && link->loop.get_id() == std::this_thread::get_id();
    bool wasAwaited = false;
    {
      std::lock_guard lock(yard->mutex);
      wasAwaited = std::exchange(link->awaited, false);
    }
    if (!ownLoop) delete link;
    std::lock_guard lock(yard->mutex);
    if (ownLoop) {
      if (yard->abandoned) {
        dispatch::globalQueue()->async([link] { delete link; });
      } else {
        yard->parked.push_back(link);
      }
    }
    if (wasAwaited) --yard->awaited;
    yard->changed.notify_all();
  });
}

}  // namespace

namespace detail {
void setCurrentConnection(Connection* connection) { tCurrentConnection = connection; }
}  // namespace detail

struct ClientCore : std::enable_shared_from_this<ClientCore> {
  enum class State { Suspended, Active, Invalidated };

  std::string serviceName;
  std::mutex mutex;
  InterfacePtr interface;
  std::function<void()> invalidationHandler;
  std::function<void()> interruptionHandler;
  State state = State::Suspended;
  std::vector<std::function<void()>> queued;
  LinkPtr link;
  std::map<std::uint64_t, std::shared_ptr<PendingCall>> pending;
  std::uint64_t nextId = 1;
  // A message without reply was sent that the service may not have taken in
  // yet (it learns who sent a message from the bus, which forgets a sender
  // that has left): closing waits for a ping's answer first.
  bool unconfirmedNoReply = false;
  const std::shared_ptr<LinkYard> yard = std::make_shared<LinkYard>();

  static void fail(ErrorHandler handler, Error error) {
    if (!handler) return;
    dispatch::globalQueue()->async(
        [handler = std::move(handler), error = std::move(error)] { handler(error); });
  }

  Result<void> connectLocked() {
    if (link) return {};
    auto fresh = std::make_unique<BusLink>();
    try {
      auto address = clientBusAddress();
      fresh->bus = address ? sdbus::createSessionBusConnectionWithAddress(*address)
                           : sdbus::createSystemBusConnection();
      fresh->proxy =
          sdbus::createProxy(*fresh->bus, serviceName, objectPathForService(serviceName));
    } catch (const sdbus::Error& e) {
      return Error("Cannot connect to the bus for " + serviceName + ": " + e.getMessage(),
                   kConnectionInvalid);
    }
    sdbus::IConnection* bus = fresh->bus.get();
    std::weak_ptr<ClientCore> weak = weak_from_this();
    fresh->loop = std::thread([bus, weak] {
      tOnLinkLoop = true;
      bool lost = false;
      try {
        bus->enterEventLoop();
      } catch (const sdbus::Error&) {
        lost = true;  // the bus closed the connection
      }
      if (lost)
        if (auto core = weak.lock()) core->busLost();
    });
    link = adoptLink(std::move(fresh), yard);
    return {};
  }

  void send(std::string member, WireValues arguments,
            std::optional<std::vector<WireKind>> replyKinds, std::function<void(WireValues)> reply,
            ErrorHandler errorHandler) {
    std::unique_lock lock(mutex);
    if (state == State::Invalidated) {
      lock.unlock();
      fail(std::move(errorHandler),
           Error("The connection to " + serviceName + " was invalidated.", kConnectionInvalid));
      return;
    }
    if (state == State::Suspended) {
      queued.push_back([self = shared_from_this(), member = std::move(member),
                        arguments = std::move(arguments), replyKinds = std::move(replyKinds),
                        reply = std::move(reply),
                        errorHandler = std::move(errorHandler)]() mutable {
        self->send(std::move(member), std::move(arguments), std::move(replyKinds), std::move(reply),
                   std::move(errorHandler));
      });
      return;
    }
    if (!interface) {
      lock.unlock();
      fail(std::move(errorHandler),
           Error("The connection has no remote object interface.", kConnectionInvalid));
      return;
    }
    if (auto connected = connectLocked(); !connected.ok()) {
      lock.unlock();
      fail(std::move(errorHandler), connected.error());
      invalidate();
      return;
    }
    // Everything sd-bus does happens without our lock: sd-bus takes its own
    // lock to send, and runs reply handlers (which take ours) under it.
    const LinkPtr current = link;
    const std::string interfaceName = interfaceNameFor(serviceName, interface->protocolName());
    std::shared_ptr<PendingCall> entry;
    std::uint64_t id = 0;
    if (!replyKinds) {
      unconfirmedNoReply = true;
    } else {
      entry = std::make_shared<PendingCall>();
      entry->errorHandler = std::move(errorHandler);
      entry->reply = std::move(reply);
      entry->replyKinds = std::move(*replyKinds);
      id = nextId++;
      pending.emplace(id, entry);
    }
    lock.unlock();

    try {
      auto call = current->proxy->createMethodCall(interfaceName, member);
      detail::encode(call, arguments);
      if (!entry) {
        call.dontExpectReply();
        current->proxy->callMethod(call);
        return;
      }
      std::weak_ptr<ClientCore> weak = weak_from_this();
      current->proxy->callMethod(
          call,
          [weak, id](sdbus::MethodReply& replyMessage, const sdbus::Error* error) {
            if (auto core = weak.lock()) core->onReply(id, replyMessage, error);
          },
          kNoTimeout);
    } catch (const sdbus::Error& e) {
      // Sending failed here, before anything reached the bus.
      Error error(e.getName() + ": " + e.getMessage(), kConnectionInvalid);
      if (!entry) {
        fail(std::move(errorHandler), error);
        return;
      }
      {
        std::lock_guard relock(mutex);
        pending.erase(id);
      }
      if (entry->claim()) fail(entry->errorHandler, error);
    }
  }

  void onReply(std::uint64_t id, sdbus::MethodReply& message, const sdbus::Error* error) {
    std::shared_ptr<PendingCall> entry;
    std::function<void()> interruption;
    {
      std::lock_guard lock(mutex);
      auto it = pending.find(id);
      if (it == pending.end()) return;
      entry = it->second;
      pending.erase(it);
      interruption = interruptionHandler;
    }
    if (!entry->claim()) return;
    if (error != nullptr && error->isValid()) {
      const bool interrupted = isInterruption(error->getName());
      Error failure(error->getName() + ": " + error->getMessage(),
                    interrupted ? kConnectionInterrupted : kConnectionInvalid);
      if (entry->errorHandler) entry->errorHandler(failure);
      if (interrupted) {
        if (interruption) interruption();
      } else {
        invalidate();
      }
      return;
    }
    auto values = detail::decode(message, entry->replyKinds);
    if (!values.ok()) {
      if (entry->errorHandler)
        entry->errorHandler(
            Error("Invalid reply: " + values.error().message, kConnectionReplyInvalid));
      return;
    }
    if (entry->reply) entry->reply(std::move(values).value());
  }

  void busLost() {
    std::map<std::uint64_t, std::shared_ptr<PendingCall>> lostCalls;
    {
      std::lock_guard lock(mutex);
      lostCalls.swap(pending);
    }
    for (auto& [id, entry] : lostCalls)
      if (entry->claim() && entry->errorHandler)
        entry->errorHandler(Error("The bus connection was lost.", kConnectionInterrupted));
    invalidate();
  }

  // Messages from one connection reach the service in order: once it has
  // answered a ping, it has taken in every message sent before. The link is
  // closed then (or when the ping fails or times out).
  void closeAfterPing(LinkPtr oldLink) {
    {
      // Closing does not wait for the answer (it may take a while when the
      // service has to be started first).
      std::lock_guard lock(yard->mutex);
      if (std::exchange(oldLink->awaited, false)) --yard->awaited;
    }
    try {
      auto ping = oldLink->proxy->createMethodCall("org.freedesktop.DBus.Peer", "Ping");
      auto keep = std::make_shared<LinkPtr>(oldLink);
      oldLink->proxy->callMethod(
          ping,
          [keep](sdbus::MethodReply&, const sdbus::Error*) {
            // The ping's answer (or its failure) lets the link go; the link's
            // deleter moves the release off this, its own loop thread.
            keep->reset();
          },
          kPingTimeout);
    } catch (const sdbus::Error&) {
      // Nothing more can be sent: close now.
    }
  }

  void resume() {
    std::vector<std::function<void()>> toSend;
    {
      std::lock_guard lock(mutex);
      if (state != State::Suspended) return;
      state = State::Active;
      toSend.swap(queued);
    }
    for (auto& f : toSend) f();
  }

  void invalidate(bool notify = true) {
    std::map<std::uint64_t, std::shared_ptr<PendingCall>> outstanding;
    LinkPtr oldLink;
    std::function<void()> handler;
    bool drain;
    {
      std::lock_guard lock(mutex);
      if (state == State::Invalidated) return;
      state = State::Invalidated;
      outstanding.swap(pending);
      oldLink = std::move(link);
      handler = std::move(invalidationHandler);
      interruptionHandler = nullptr;
      queued.clear();
      drain = notify && unconfirmedNoReply;
    }
    if (drain && oldLink) closeAfterPing(std::move(oldLink));
    oldLink.reset();
    if (!notify) return;
    std::vector<ErrorHandler> errors;
    for (auto& [id, entry] : outstanding)
      if (entry->claim() && entry->errorHandler) errors.push_back(entry->errorHandler);
    if (errors.empty() && !handler) return;
    std::string name = serviceName;
    dispatch::globalQueue()->async(
        [errors = std::move(errors), handler = std::move(handler), name = std::move(name)] {
          Error error("The connection to " + name + " was invalidated.", kConnectionInvalid);
          for (const auto& e : errors) e(error);
          if (handler) handler();
        });
  }
};

namespace {

class ConnectionSender final : public MessageSender {
 public:
  ConnectionSender(std::shared_ptr<ClientCore> core, ErrorHandler handler)
      : core_(std::move(core)), handler_(std::move(handler)) {}
  void send(const MethodDescriptor& method, WireValues arguments,
            std::function<void(WireValues)> reply) override {
    core_->send(method.member, std::move(arguments), method.reply, std::move(reply), handler_);
  }

 private:
  std::shared_ptr<ClientCore> core_;
  ErrorHandler handler_;
};

}  // namespace

Connection::Connection(std::string serviceName, std::uint64_t options)
    : serviceName_(std::move(serviceName)),
      options_(options),
      client_(std::make_shared<ClientCore>()) {
  client_->serviceName = serviceName_;
}

std::shared_ptr<Connection> Connection::create(std::string machServiceName, std::uint64_t options) {
  return std::shared_ptr<Connection>(new Connection(std::move(machServiceName), options));
}

Connection::~Connection() {
  // Nobody is left to be told: close quietly, and release every link.
  if (!client_) return;
  client_->invalidate(/*notify=*/false);
  client_->yard->drain(/*final=*/true);
}

void Connection::setRemoteObjectInterface(InterfacePtr interface) {
  std::lock_guard lock(client_->mutex);
  client_->interface = std::move(interface);
}

InterfacePtr Connection::remoteInterface() const {
  std::lock_guard lock(client_->mutex);
  return client_->interface;
}

void Connection::setInvalidationHandler(std::function<void()> handler) {
  if (peer_) {
    std::lock_guard lock(peer_->mutex);
    peer_->invalidationHandler = std::move(handler);
    return;
  }
  std::lock_guard lock(client_->mutex);
  client_->invalidationHandler = std::move(handler);
}

void Connection::setInterruptionHandler(std::function<void()> handler) {
  std::lock_guard lock(client_->mutex);
  client_->interruptionHandler = std::move(handler);
}

void Connection::resume() {
  if (peer_) {
    std::lock_guard lock(peer_->mutex);
    peer_->resumed = true;
    return;
  }
  client_->resume();
}

void Connection::invalidate() {
  if (peer_) {
    peer_->accepted = false;  // later messages of the peer are refused
    return;
  }
  client_->invalidate();
  client_->yard->drain(/*final=*/false);
}

std::shared_ptr<MessageSender> Connection::makeSender(ErrorHandler handler) {
  return std::make_shared<ConnectionSender>(client_, std::move(handler));
}

void Connection::setExportedInterface(InterfacePtr interface) {
  if (!peer_) return;
  std::lock_guard lock(peer_->mutex);
  peer_->exportedInterface = std::move(interface);
}

void Connection::setExportedObjectErased(std::shared_ptr<void> object, const std::type_info& type) {
  if (!peer_) return;
  std::lock_guard lock(peer_->mutex);
  peer_->exportedObject = std::move(object);
  peer_->exportedType = &type;
}

uid_t Connection::effectiveUserIdentifier() const {
  return peer_ ? peer_->uid : static_cast<uid_t>(-1);
}

pid_t Connection::processIdentifier() const { return peer_ ? peer_->pid : -1; }

const std::string& Connection::peerName() const {
  static const std::string none;
  return peer_ ? peer_->peerName : none;
}

bool Connection::peerIsOnSystemBus() const { return peer_ && peer_->onSystemBus; }

bool Connection::peerHasLeft() const { return peer_ && peer_->gone; }

void Connection::setMessageAuthorization(MessageAuthorization check) {
  if (!peer_) return;
  std::lock_guard lock(peer_->mutex);
  peer_->messageAuthorization = std::move(check);
}

Connection* Connection::current() { return tCurrentConnection; }

}  // namespace platform::xpc
