#include "platform/xpc/Listener.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/core/SdbusVariantLock.hpp"
#include "platform/xpc/BusNames.hpp"
#include "platform/xpc/DbusCodec.hpp"
#include "platform/xpc/PeerCore.hpp"

namespace platform::xpc {

namespace {

constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
constexpr const char* kUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* kFailed = "org.freedesktop.DBus.Error.Failed";

void replyError(const sdbus::MethodCall& call, const char* name, const std::string& message) {
  if (call.doesntExpectReply()) return;
  try {
    call.createErrorReply(sdbus::Error(name, message)).send();
  } catch (const sdbus::Error&) {
    // The caller or the bus is gone; nobody is left to tell.
  }
}

// The one reply of a method call. Whoever holds the last reference without
// having replied (an object that dropped its reply block) answers with an
// error, so that the caller is never left waiting.
class ReplyOnce {
 public:
  ReplyOnce(sdbus::MethodCall call, std::vector<WireKind> kinds)
      : call_(std::move(call)), kinds_(std::move(kinds)) {}
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  ~ReplyOnce() {
    if (!sent_.exchange(true)) replyError(call_, kFailed, "The service did not reply.");
  }

  void send(const WireValues& values) {
    if (sent_.exchange(true)) return;  // a second reply is dropped
    bool matches = values.size() == kinds_.size();
    for (std::size_t i = 0; matches && i < values.size(); ++i)
      matches = kindOf(values[i]) == kinds_[i];
    if (!matches) {
      replyError(call_, kFailed, "The service replied with values of the wrong types.");
      return;
    }
    if (call_.doesntExpectReply()) return;
    try {
      auto reply = call_.createReply();
      detail::encode(reply, values);
      reply.send();
    } catch (const sdbus::Error& e) {
      replyError(call_, kFailed, e.getMessage());
    }
  }

 private:
  sdbus::MethodCall call_;
  std::vector<WireKind> kinds_;
  std::atomic<bool> sent_{false};
};

}  // namespace

struct Listener::Core : std::enable_shared_from_this<Listener::Core> {
  std::string serviceName;
  InterfacePtr served;
  Listener* owner = nullptr;

  std::mutex mutex;
  ListenerDelegate* delegate = nullptr;
  std::unique_ptr<sdbus::IConnection> bus;
  std::unique_ptr<sdbus::IObject> object;
  std::unique_ptr<sdbus::IProxy> busDaemon;  // asked on the bus's own thread only
  bool systemBus = false;
  std::map<std::string, ConnectionPtr> peers;
  std::vector<ConnectionPtr> retired;

  static PeerCore& peerOf(const ConnectionPtr& c) { return *c->peer_; }

  void sweepLocked() {
    std::erase_if(retired, [](const ConnectionPtr& c) { return c->peer_->worker.done(); });
  }

  struct Credentials {
    uid_t uid;
    pid_t pid;
  };

  // Who a peer is, as the bus daemon recorded it from the peer's socket when
  // it connected. Never from /proc/<pid>: the process that connected may
  // have gone and its id may belong to another process by now. None when the
  // daemon does not know the name (the peer has left) or gives no user.
  std::optional<Credentials> credentialsOf(const std::string& sender) {
    try {
      auto call = busDaemon->createMethodCall("org.freedesktop.DBus", "GetConnectionCredentials");
      call << sender;
      auto reply = busDaemon->callMethod(call);
      std::lock_guard variants(sdbusVariantMutex());
      std::map<std::string, sdbus::Variant> values;
      reply >> values;
      auto uid = values.find("UnixUserID");
      if (uid == values.end()) return std::nullopt;
      Credentials credentials{static_cast<uid_t>(uid->second.get<std::uint32_t>()), -1};
      if (auto pid = values.find("ProcessID"); pid != values.end())
        credentials.pid = static_cast<pid_t>(pid->second.get<std::uint32_t>());
      return credentials;
    } catch (const sdbus::Error&) {
      return std::nullopt;
    }
  }

  // Called on the bus's thread only (so no other call can add or remove the
  // same sender meanwhile).
  ConnectionPtr peerFor(const sdbus::MethodCall& call) {
    const std::string sender = call.getSender();
    {
      std::lock_guard lock(mutex);
      if (auto it = peers.find(sender); it != peers.end()) return it->second;
    }
    const auto credentials = credentialsOf(sender);
    if (!credentials) return nullptr;  // the caller cannot be identified
    std::lock_guard lock(mutex);
    sweepLocked();
    ConnectionPtr connection(new Connection(serviceName, 0));
    connection->peer_ = std::make_shared<PeerCore>();
    connection->peer_->peerName = sender;
    connection->peer_->uid = credentials->uid;
    connection->peer_->pid = credentials->pid;
    connection->peer_->onSystemBus = systemBus;
    peers.emplace(sender, connection);
    connection->peer_->worker.post([self = shared_from_this(), connection] {
      ListenerDelegate* d;
      {
        std::lock_guard l(self->mutex);
        d = self->delegate;
      }
      bool accepted = d != nullptr && d->shouldAcceptNewConnection(*self->owner, connection);
      PeerCore& peer = peerOf(connection);
      std::lock_guard l(peer.mutex);
      peer.accepted = accepted && peer.resumed && peer.exportedObject && peer.exportedInterface;
    });
    return connection;
  }

  void peerGone(const std::string& name) {
    std::lock_guard lock(mutex);
    auto it = peers.find(name);
    if (it == peers.end()) return;
    ConnectionPtr connection = it->second;
    peers.erase(it);
    PeerCore& peer = peerOf(connection);
    peer.gone = true;
    peer.worker.post([connection] {
      std::function<void()> handler;
      {
        std::lock_guard l(connection->peer_->mutex);
        handler = std::move(connection->peer_->invalidationHandler);
      }
      if (handler) handler();
    });
    peer.worker.finish();
    retired.push_back(std::move(connection));
    sweepLocked();
  }

  static void serve(const ConnectionPtr& connection, const sdbus::MethodCall& call,
                    const std::string& member) {
    PeerCore& peer = peerOf(connection);
    if (!peer.accepted) {
      replyError(call, kAccessDenied,
                 "The service refused the connection of this caller (uid " +
                     std::to_string(peer.uid) + ").");
      return;
    }
    InterfacePtr interface;
    std::shared_ptr<void> object;
    const std::type_info* type;
    Connection::MessageAuthorization authorization;
    {
      std::lock_guard l(peer.mutex);
      interface = peer.exportedInterface;
      object = peer.exportedObject;
      type = peer.exportedType;
      authorization = peer.messageAuthorization;
    }
    const MethodDescriptor* method = interface ? interface->findByMember(member) : nullptr;
    if (method == nullptr || type == nullptr || *type != interface->protocolType()) {
      replyError(call, kUnknownMethod, "The exported interface has no method " + member + ".");
      return;
    }
    if (authorization) {
      if (auto allowed = authorization(method->selector); !allowed.ok()) {
        replyError(call, kAccessDenied, allowed.error().message);
        return;
      }
    }
    sdbus::MethodCall message = call;
    auto arguments = detail::decode(message, method->arguments);
    if (!arguments.ok()) {
      replyError(call, kInvalidArgs, arguments.error().message);
      return;
    }
    ReplySink sink;
    if (method->reply) {
      auto once = std::make_shared<ReplyOnce>(call, *method->reply);
      sink = [once](WireValues values) { once->send(values); };
    }
    detail::setCurrentConnection(connection.get());
    try {
      method->invoke(object.get(), std::move(arguments).value(), std::move(sink));
    } catch (const std::exception& e) {
      // The reply (if still owed) is answered with an error by ReplyOnce.
      (void)e;
    }
    detail::setCurrentConnection(nullptr);
  }

  void handle(const std::string& member, sdbus::MethodCall call) {
    ConnectionPtr connection = peerFor(call);
    if (!connection) {
      replyError(call, kAccessDenied, "The caller cannot be identified.");
      return;
    }
    peerOf(connection).worker.post([connection, call = std::move(call), member] {
      serve(connection, call, member);
    });
  }

  void shutdown() {
    std::map<std::string, ConnectionPtr> current;
    std::vector<ConnectionPtr> old;
    {
      std::lock_guard lock(mutex);
      current.swap(peers);
      old.swap(retired);
    }
    for (auto& [name, c] : current) c->peer_->worker.finish();
    // Dropping the connections joins their threads once their work is done.
    current.clear();
    old.clear();
  }
};

Listener::Listener(std::string machServiceName, InterfacePtr servedInterface)
    : serviceName_(std::move(machServiceName)), core_(std::make_shared<Core>()) {
  core_->serviceName = serviceName_;
  core_->served = std::move(servedInterface);
  core_->owner = this;
}

Listener::~Listener() {
  invalidate();
  core_->shutdown();
  std::lock_guard lock(core_->mutex);
  core_->object.reset();
  core_->busDaemon.reset();
  core_->bus.reset();
}

void Listener::setDelegate(ListenerDelegate* delegate) {
  std::lock_guard lock(core_->mutex);
  core_->delegate = delegate;
}

Result<void> Listener::resume() {
  std::lock_guard lock(core_->mutex);
  if (core_->bus) return {};
  if (!core_->served) return Error("The listener has no interface to serve.");
  try {
    auto address = serviceBusAddress();
    auto bus = address ? sdbus::createSessionBusConnectionWithAddress(*address)
                       : sdbus::createSystemBusConnection();
    auto object = sdbus::createObject(*bus, objectPathForService(serviceName_));
    auto busDaemon = sdbus::createProxy(*bus, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    const std::string interfaceName = interfaceNameFor(serviceName_, core_->served->protocolName());
    std::weak_ptr<Core> weak = core_;
    for (const auto& m : core_->served->methods()) {
      std::string member = m.member;
      object->registerMethod(interfaceName, m.member, signatureOf(m.arguments),
                             m.reply ? signatureOf(*m.reply) : std::string(),
                             [weak, member](sdbus::MethodCall call) {
                               if (auto core = weak.lock()) core->handle(member, std::move(call));
                             });
    }
    object->finishRegistration();
    bus->addMatch(
        "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
        "interface='org.freedesktop.DBus',member='NameOwnerChanged'",
        [weak](sdbus::Message& message) {
          std::string name, oldOwner, newOwner;
          try {
            message >> name >> oldOwner >> newOwner;
          } catch (const sdbus::Error&) {
            return;
          }
          if (newOwner.empty())
            if (auto core = weak.lock()) core->peerGone(name);
        },
        sdbus::floating_slot);
    bus->requestName(serviceName_);
    core_->object = std::move(object);
    core_->busDaemon = std::move(busDaemon);
    core_->bus = std::move(bus);
    core_->systemBus = !address.has_value();
  } catch (const sdbus::Error& e) {
    return Error("Cannot serve " + serviceName_ + ": " + e.getName() + ": " + e.getMessage());
  }
  return {};
}

Result<void> Listener::run() {
  if (auto resumed = resume(); !resumed.ok()) return resumed;
  sdbus::IConnection* bus;
  {
    std::lock_guard lock(core_->mutex);
    bus = core_->bus.get();
  }
  Result<void> outcome;
  try {
    bus->enterEventLoop();
  } catch (const sdbus::Error& e) {
    outcome = Error("The bus connection ended: " + e.getMessage());
  }
  core_->shutdown();
  return outcome;
}

void Listener::invalidate() {
  std::lock_guard lock(core_->mutex);
  if (core_->bus) core_->bus->leaveEventLoop();
}

}  // namespace platform::xpc
