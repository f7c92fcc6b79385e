#include "platform/xpc/Listener.hpp"

#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/core/SdbusVariantLock.hpp"
#include "platform/core/UniqueFd.hpp"
#include "platform/xpc/BusNames.hpp"
#include "platform/xpc/DbusCodec.hpp"
#include "platform/xpc/PeerCore.hpp"

namespace platform::xpc {

namespace {

constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
constexpr const char* kUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* kLimitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";
constexpr const char* kFailed = "org.freedesktop.DBus.Error.Failed";

// How long the bus daemon may take to answer the listener's other questions
// (the names on the bus, giving up the service's name).
constexpr std::uint64_t kBusDaemonTimeoutUsec = 30ull * 1000 * 1000;
// How often the peers are checked against the bus's names, so that a peer
// whose leaving the bus announced in a signal that got lost (the bus drops
// signals to a service whose queue is full) is still let go.
constexpr std::chrono::seconds kPeerCheckInterval{5};
// The longest the loop sleeps while it waits to become idle.
constexpr std::chrono::milliseconds kIdleRecheck{250};
// Messages handled in one go before the loop looks at its timers.
constexpr int kMessagesPerTurn = 64;
// A queued message's own cost beside its arguments.
constexpr std::size_t kMessageOverhead = 512;

// A check that could not be made is not a refusal: a busy check (EBUSY) is
// LimitsExceeded, one that could not be asked (EIO) Failed; anything else
// is the caller being refused.
const char* errorNameForRefusal(int code) {
  if (code == EBUSY) return kLimitsExceeded;
  if (code == EIO) return kFailed;
  return kAccessDenied;
}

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
// error, so that the caller is never left waiting; nothing is sent to a
// peer that has left.
class ReplyOnce {
 public:
  ReplyOnce(sdbus::MethodCall call, std::vector<WireKind> kinds, std::shared_ptr<PeerCore> peer,
            std::function<void()> sent)
      : call_(std::move(call)),
        kinds_(std::move(kinds)),
        peer_(std::move(peer)),
        sent_(std::move(sent)) {}
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  ~ReplyOnce() {
    if (!done_.exchange(true) && !peer_->gone) {
      replyError(call_, kFailed, "The service did not reply.");
      sent_();
    }
  }

  void send(const WireValues& values) {
    if (done_.exchange(true)) return;  // a second reply is dropped
    if (peer_->gone) return;
    bool matches = values.size() == kinds_.size();
    for (std::size_t i = 0; matches && i < values.size(); ++i)
      matches = kindOf(values[i]) == kinds_[i];
    if (!matches) {
      replyError(call_, kFailed, "The service replied with values of the wrong types.");
    } else if (!call_.doesntExpectReply()) {
      try {
        auto reply = call_.createReply();
        detail::encode(reply, values);
        reply.send();
      } catch (const sdbus::Error& e) {
        replyError(call_, kFailed, e.getMessage());
      }
    }
    sent_();
  }

 private:
  sdbus::MethodCall call_;
  std::vector<WireKind> kinds_;
  std::shared_ptr<PeerCore> peer_;
  std::function<void()> sent_;
  std::atomic<bool> done_{false};
};

// One message, checked and decoded on the bus thread, waiting for its turn.
struct Message {
  sdbus::MethodCall call;
  std::string member;
  WireValues arguments;
  std::size_t bytes = 0;
};

std::string argumentNumber(std::size_t index) { return "argument " + std::to_string(index + 1); }

}  // namespace

struct Listener::Core : std::enable_shared_from_this<Listener::Core> {
  std::string serviceName;
  InterfacePtr served;
  Listener* owner = nullptr;
  PeerLimits limits;
  std::chrono::milliseconds idleExit{0};

  std::mutex mutex;
  ListenerDelegate* delegate = nullptr;
  std::unique_ptr<sdbus::IConnection> bus;
  std::unique_ptr<sdbus::IObject> object;
  std::unique_ptr<sdbus::IProxy> busDaemon;  // used on the bus's own thread only
  bool systemBus = false;
  std::map<std::string, ConnectionPtr> peers;
  // Callers whose messages wait for the bus daemon to say who they are.
  struct Unidentified {
    std::vector<Message> messages;
    std::size_t bytes = 0;
    bool gone = false;
  };
  std::map<std::string, Unidentified> identifying;
  std::uint64_t generation = 0;
  bool checkingNames = false;
  const std::shared_ptr<detail::WorkerThreads> threads = std::make_shared<detail::WorkerThreads>();

  // Wakes the loop: to stop, or to send what a worker left to send.
  UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::atomic<bool> stopping{false};

  static PeerCore& peerOf(const ConnectionPtr& c) { return *c->peer_; }

  void nudge() const {
    const std::uint64_t one = 1;
    if (wake.valid()) (void)!::write(wake.get(), &one, sizeof one);
  }

  detail::SerialWorker::Bounds bounds() const {
    return {limits.queuedMessages, limits.queuedBytes};
  }

  // ---- identifying callers -------------------------------------------------

  // Asks the bus daemon who the sender is, without waiting for the answer:
  // the bus thread goes on serving everybody else meanwhile. A daemon busy
  // with a flood may not answer in time: then it is asked once more before
  // the caller is told it could not be identified.
  void identify(const std::string& sender, int attempt = 1) {
    std::weak_ptr<Core> weak = weak_from_this();
    std::uint64_t timeoutUsec;
    {
      std::lock_guard lock(mutex);
      timeoutUsec = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(limits.identifyTimeout).count());
    }
    try {
      auto call = busDaemon->createMethodCall("org.freedesktop.DBus", "GetConnectionCredentials");
      call << sender;
      busDaemon->callMethod(
          call,
          [weak, sender, attempt](sdbus::MethodReply& reply, const sdbus::Error* error) {
            auto core = weak.lock();
            if (!core) return;
            if (error != nullptr && error->isValid()) {
              const bool timedOut = error->getName() == "org.freedesktop.DBus.Error.NoReply" ||
                                    error->getName() == "org.freedesktop.DBus.Error.Timeout";
              if (timedOut && attempt == 1 && core->stillIdentifying(sender)) {
                core->identify(sender, attempt + 1);
                return;
              }
              core->identified(sender, std::nullopt, error->getName() + ": " + error->getMessage());
              return;
            }
            core->identified(sender, credentialsFrom(reply), "the bus daemon gave no user");
          },
          timeoutUsec);
    } catch (const sdbus::Error& e) {
      identified(sender, std::nullopt, e.getName() + ": " + e.getMessage());
    }
  }

  // Whether the sender's messages still wait for its identification (it
  // has not left meanwhile).
  bool stillIdentifying(const std::string& sender) {
    std::lock_guard lock(mutex);
    auto it = identifying.find(sender);
    return it != identifying.end() && !it->second.gone;
  }

  struct Credentials {
    uid_t uid;
    pid_t pid;
  };

  // Who a peer is, as the bus daemon recorded it from the peer's socket when
  // it connected. Never from /proc/<pid>: the process that connected may
  // have gone and its id may belong to another process by now.
  static std::optional<Credentials> credentialsFrom(sdbus::MethodReply& reply) {
    try {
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

  // On the bus thread: the daemon's answer about a caller.
  void identified(const std::string& sender, std::optional<Credentials> credentials,
                  const std::string& why) {
    Unidentified waiting;
    ConnectionPtr connection;
    {
      std::lock_guard lock(mutex);
      auto it = identifying.find(sender);
      if (it == identifying.end()) return;
      waiting = std::move(it->second);
      identifying.erase(it);
      if (waiting.gone) return;  // the caller left meanwhile: its messages are dropped
      if (credentials) connection = addPeerLocked(sender, *credentials);
    }
    if (!connection) {
      for (auto& message : waiting.messages)
        replyError(message.call, kFailed, "The service could not identify the caller: " + why);
      return;
    }
    for (auto& message : waiting.messages) queue(connection, std::move(message));
  }

  ConnectionPtr addPeerLocked(const std::string& sender, const Credentials& credentials) {
    ConnectionPtr connection(new Connection(serviceName, 0));
    auto peer = std::make_shared<PeerCore>();
    peer->peerName = sender;
    peer->uid = credentials.uid;
    peer->pid = credentials.pid;
    peer->onSystemBus = systemBus;
    peer->generation = generation;
    peer->worker = std::make_shared<detail::SerialWorker>(threads);
    connection->peer_ = peer;
    peers.emplace(sender, connection);
    const auto posted = peer->worker->postOwn([self = shared_from_this(), connection] {
      ListenerDelegate* d;
      {
        std::lock_guard l(self->mutex);
        d = self->delegate;
      }
      bool accepted = d != nullptr && d->shouldAcceptNewConnection(*self->owner, connection);
      PeerCore& decided = peerOf(connection);
      std::lock_guard l(decided.mutex);
      decided.accepted =
          accepted && decided.resumed && decided.exportedObject && decided.exportedInterface;
    });
    // Without a thread to decide, the peer stays refused (accepted is false).
    (void)posted;
    return connection;
  }

  // ---- peers leaving -----------------------------------------------------

  void peerGone(const std::string& name) {
    ConnectionPtr connection;
    std::vector<Message> dropped;  // let go outside the lock (sd-bus takes its own)
    {
      std::lock_guard lock(mutex);
      if (auto waiting = identifying.find(name); waiting != identifying.end()) {
        waiting->second.gone = true;
        dropped.swap(waiting->second.messages);
      }
      auto it = peers.find(name);
      if (it == peers.end()) return;
      connection = it->second;
      peers.erase(it);
    }
    PeerCore& peer = peerOf(connection);
    peer.gone = true;
    // Its waiting messages are dropped; the invalidation handler runs after
    // the message being served now, if any. The worker's thread ends then.
    peer.worker->cancel([connection] {
      std::function<void()> handler;
      {
        std::lock_guard l(connection->peer_->mutex);
        handler = std::move(connection->peer_->invalidationHandler);
      }
      if (handler) handler();
    });
  }

  // Compares the peers with the names the bus has now; a peer found before
  // the question was asked whose name is no longer there has left.
  void checkPeersAgainstBus() {
    std::uint64_t asked;
    {
      std::lock_guard lock(mutex);
      if (checkingNames || peers.empty()) return;
      checkingNames = true;
      asked = ++generation;
    }
    std::weak_ptr<Core> weak = weak_from_this();
    try {
      auto call = busDaemon->createMethodCall("org.freedesktop.DBus", "ListNames");
      busDaemon->callMethod(
          call,
          [weak, asked](sdbus::MethodReply& reply, const sdbus::Error* error) {
            auto core = weak.lock();
            if (!core) return;
            std::vector<std::string> names;
            bool ok = error == nullptr || !error->isValid();
            if (ok) {
              try {
                reply >> names;
              } catch (const sdbus::Error&) {
                ok = false;
              }
            }
            std::vector<std::string> left;
            {
              std::lock_guard lock(core->mutex);
              core->checkingNames = false;
              if (!ok) return;
              const std::set<std::string> present(names.begin(), names.end());
              for (const auto& [name, connection] : core->peers)
                if (peerOf(connection).generation < asked && !present.contains(name))
                  left.push_back(name);
            }
            for (const auto& name : left) core->peerGone(name);
          },
          kBusDaemonTimeoutUsec);
    } catch (const sdbus::Error&) {
      std::lock_guard lock(mutex);
      checkingNames = false;
    }
  }

  // No peer, nobody being identified and no work running.
  bool idle() {
    std::lock_guard lock(mutex);
    return peers.empty() && identifying.empty() && threads->alive() == 0;
  }

  // Nobody being identified and no work running or waiting (peers may stay
  // connected).
  bool drained() {
    std::lock_guard lock(mutex);
    return identifying.empty() && threads->alive() == 0;
  }

  // ---- giving up the name --------------------------------------------------

  // On the bus thread only. Asked: the bus has been asked to take the name
  // back and the service serves on until it answers. Released: everything
  // addressed to the name has reached the service (the bus sends the answer
  // after whatever it routed here before).
  enum class Leaving { No, Asked, Released };
  Leaving leaving = Leaving::No;

  void releaseName() {
    leaving = Leaving::Asked;
    std::weak_ptr<Core> weak = weak_from_this();
    try {
      auto call = busDaemon->createMethodCall("org.freedesktop.DBus", "ReleaseName");
      call << serviceName;
      busDaemon->callMethod(
          call,
          [weak](sdbus::MethodReply&, const sdbus::Error* error) {
            auto core = weak.lock();
            if (!core) return;
            // Not given back: the service still owns its name and serves on.
            const bool released = error == nullptr || !error->isValid();
            core->leaving = released ? Leaving::Released : Leaving::No;
          },
          kBusDaemonTimeoutUsec);
    } catch (const sdbus::Error&) {
      leaving = Leaving::No;
    }
  }

  // ---- serving -----------------------------------------------------------

  // On the bus thread: the message goes to its peer's queue, within the
  // peer's bounds.
  void queue(const ConnectionPtr& connection, Message message) {
    auto peer = connection->peer_;
    const sdbus::MethodCall call = message.call;
    const std::size_t bytes = message.bytes;
    const auto posted = peer->worker->post(
        [self = shared_from_this(), connection, message = std::move(message)]() mutable {
          self->serve(connection, std::move(message));
        },
        bytes, bounds());
    switch (posted) {
      case detail::SerialWorker::Posted::Taken:
        acknowledgeOneWay(call);
        break;
      case detail::SerialWorker::Posted::Full:
        replyBusy(call);
        break;
      case detail::SerialWorker::Posted::NoThread:
        replyError(call, kLimitsExceeded,
                   "The service is busy: it cannot start work for this caller now.");
        break;
      case detail::SerialWorker::Posted::Closed:
        break;  // the peer has left
    }
  }

  // A one-way message whose caller asked for a reply anyway: an empty reply
  // at once, so that the caller does not wait for one that never comes.
  void acknowledgeOneWay(const sdbus::MethodCall& call) {
    if (call.doesntExpectReply()) return;
    const MethodDescriptor* method = served->findByMember(call.getMemberName());
    if (method == nullptr || method->reply) return;
    try {
      call.createReply().send();
    } catch (const sdbus::Error&) {
      // The caller is gone.
    }
  }

  void serve(const ConnectionPtr& connection, Message message) {
    serveOne(connection, std::move(message));
    nudge();  // the loop sends what the reply left to send
  }

  void serveOne(const ConnectionPtr& connection, Message message) {
    PeerCore& peer = peerOf(connection);
    const sdbus::MethodCall& call = message.call;
    if (!peer.accepted) {
      replyError(call, kAccessDenied,
                 "The service refused the connection of this caller (uid " +
                     std::to_string(peer.uid) + ").");
      return;
    }
    InterfacePtr interface;
    std::shared_ptr<void> exported;
    const std::type_info* type;
    Connection::MessageAuthorization authorization;
    {
      std::lock_guard l(peer.mutex);
      interface = peer.exportedInterface;
      exported = peer.exportedObject;
      type = peer.exportedType;
      authorization = peer.messageAuthorization;
    }
    const MethodDescriptor* method = interface ? interface->findByMember(message.member) : nullptr;
    const MethodDescriptor* servedMethod = served->findByMember(message.member);
    if (method == nullptr || type == nullptr || *type != interface->protocolType() ||
        servedMethod == nullptr || method->arguments != servedMethod->arguments) {
      replyError(call, kUnknownMethod,
                 "The exported interface has no method " + message.member + ".");
      return;
    }
    if (authorization) {
      if (auto allowed = authorization(method->selector); !allowed.ok()) {
        replyError(call, errorNameForRefusal(allowed.error().code), allowed.error().message);
        return;
      }
    }
    ReplySink sink;
    if (method->reply) {
      auto once = std::make_shared<ReplyOnce>(call, *method->reply, connection->peer_,
                                              [self = shared_from_this()] { self->nudge(); });
      sink = [once](WireValues values) { once->send(values); };
    }
    detail::setCurrentConnection(connection.get());
    try {
      method->invoke(exported.get(), std::move(message.arguments), std::move(sink));
    } catch (const std::exception& e) {
      // The reply (if still owed) is answered with an error by ReplyOnce.
      (void)e;
    }
    detail::setCurrentConnection(nullptr);
  }

  // On the bus thread, for every message: checked against its bounds and
  // decoded in place, then queued for its peer (or for the answer of who the
  // peer is). Nothing here waits.
  void handle(const MethodDescriptor& method, sdbus::MethodCall call) {
    if (leaving == Leaving::Released) {
      // Only a caller that addresses this instance by its unique name gets
      // here now; the name's next owner serves the others.
      replyError(call, kFailed,
                 "The service has given up its name and is stopping; call it again by its "
                 "name.");
      return;
    }
    auto decoded = detail::decodeBounded(call, method.arguments, method.bounds);
    if (decoded.oversized) {
      const auto& o = *decoded.oversized;
      replyError(call, kInvalidArgs,
                 argumentNumber(o.index) + " of " + method.member + " is too large (" + o.what +
                     "; " + method.member + " takes at most " + std::to_string(o.bound) +
                     (o.items ? " items)." : " bytes)."));
      return;
    }
    if (decoded.error) {
      replyError(call, kInvalidArgs, decoded.error->message);
      return;
    }
    Message message{call, method.member, std::move(*decoded.values),
                    decoded.bytes + kMessageOverhead};
    const std::string sender = call.getSender();
    ConnectionPtr connection;
    bool ask = false;
    bool full = false;
    {
      std::lock_guard lock(mutex);
      if (auto it = peers.find(sender); it != peers.end()) {
        connection = it->second;
      } else {
        auto [waiting, fresh] = identifying.try_emplace(sender);
        Unidentified& u = waiting->second;
        if (u.messages.size() >= limits.queuedMessages ||
            u.bytes + message.bytes > limits.queuedBytes) {
          if (fresh) identifying.erase(waiting);
          full = true;
        } else {
          ask = fresh;
          u.bytes += message.bytes;
          u.messages.push_back(std::move(message));
        }
      }
    }
    if (full) {
      replyBusy(call);
    } else if (connection) {
      queue(connection, std::move(message));
    } else if (ask) {
      identify(sender);
    }
  }

  void replyBusy(const sdbus::MethodCall& call) const {
    replyError(call, kLimitsExceeded,
               "The service is busy with this caller's earlier messages (at most " +
                   std::to_string(limits.queuedMessages) + " messages or " +
                   std::to_string(limits.queuedBytes) +
                   " bytes may wait); try again when they are answered.");
  }

  // ---- the loop ------------------------------------------------------------

  // Serves until invalidate(), the idle exit, or the end of the bus
  // connection (an exception).
  void loop() {
    using Clock = std::chrono::steady_clock;
    auto nextCheck = Clock::now() + kPeerCheckInterval;
    bool idleCounting = false;
    Clock::time_point idleSince{};
    while (!stopping) {
      for (int i = 0; i < kMessagesPerTurn && bus->processPendingRequest(); ++i) {
      }
      const auto now = Clock::now();
      if (now >= nextCheck) {
        checkPeersAgainstBus();
        nextCheck = now + kPeerCheckInterval;
      }
      Clock::time_point wakeAt = nextCheck;
      if (idleExit.count() > 0) {
        if (leaving == Leaving::Released) {
          // What reached the service before its name went is done once no
          // work runs or waits and nobody is being identified; a last look
          // at the bus answers what came since.
          if (drained()) {
            while (bus->processPendingRequest()) {
            }
            if (drained()) return;
            continue;
          }
        } else if (leaving == Leaving::Asked) {
          idleCounting = false;  // serving on until the bus answers
        } else if (!idle()) {
          idleCounting = false;
        } else if (!idleCounting) {
          idleCounting = true;
          idleSince = now;
        } else if (now - idleSince >= idleExit) {
          // The name goes first: messages sent to it from then on start a
          // new instance. Those the bus routed here before come ahead of
          // its answer, and are served before leaving.
          idleCounting = false;
          releaseName();
          continue;
        }
        wakeAt = std::min(wakeAt, now + kIdleRecheck);
      }
      const auto poll = bus->getEventLoopPollData();
      int timeoutMs = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - Clock::now()).count());
      if (poll.timeout_usec != UINT64_MAX) {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        const std::uint64_t nowUsec = static_cast<std::uint64_t>(ts.tv_sec) * 1000000 +
                                      static_cast<std::uint64_t>(ts.tv_nsec) / 1000;
        const std::uint64_t left =
            poll.timeout_usec > nowUsec ? (poll.timeout_usec - nowUsec + 999) / 1000 : 0;
        if (left < static_cast<std::uint64_t>(timeoutMs)) timeoutMs = static_cast<int>(left);
      }
      if (timeoutMs < 0) timeoutMs = 0;
      pollfd fds[2] = {{poll.fd, poll.events, 0}, {wake.get(), POLLIN, 0}};
      (void)::poll(fds, 2, timeoutMs);
      if (fds[1].revents & POLLIN) {
        std::uint64_t count;
        (void)!::read(wake.get(), &count, sizeof count);
      }
    }
  }

  void shutdown() {
    std::map<std::string, ConnectionPtr> current;
    std::map<std::string, Unidentified> waiting;
    {
      std::lock_guard lock(mutex);
      current.swap(peers);
      waiting.swap(identifying);
    }
    waiting.clear();
    for (auto& [name, c] : current) c->peer_->worker->cancel(nullptr);
    current.clear();
    // Work already running finishes; every worker thread has ended after it.
    threads->waitForNone();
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
  std::unique_ptr<sdbus::IObject> object;
  std::unique_ptr<sdbus::IProxy> busDaemon;
  std::unique_ptr<sdbus::IConnection> bus;
  {
    std::lock_guard lock(core_->mutex);
    object = std::move(core_->object);
    busDaemon = std::move(core_->busDaemon);
    bus = std::move(core_->bus);
  }
  // sd-bus takes its own lock: never under ours.
  object.reset();
  busDaemon.reset();
  bus.reset();
}

void Listener::setDelegate(ListenerDelegate* delegate) {
  std::lock_guard lock(core_->mutex);
  core_->delegate = delegate;
}

void Listener::setPeerLimits(PeerLimits limits) {
  std::lock_guard lock(core_->mutex);
  core_->limits = limits;
}

void Listener::setIdleExit(std::chrono::milliseconds period) {
  std::lock_guard lock(core_->mutex);
  core_->idleExit = period;
}

Result<void> Listener::resume() {
  // sd-bus takes its own lock, and calls the handlers (which take the
  // listener's) under it: so the bus is set up under a lock of its own and
  // only handed over under the listener's.
  std::lock_guard resuming(resumeMutex_);
  {
    std::lock_guard lock(core_->mutex);
    if (core_->bus) return {};
  }
  if (!core_->served) return Error("The listener has no interface to serve.");
  if (!core_->wake.valid()) return Error("Cannot serve " + serviceName_ + ": no eventfd.");
  try {
    auto address = serviceBusAddress();
    auto bus = address ? sdbus::createSessionBusConnectionWithAddress(*address)
                       : sdbus::createSystemBusConnection();
    auto object = sdbus::createObject(*bus, objectPathForService(serviceName_));
    auto busDaemon = sdbus::createProxy(*bus, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    const std::string interfaceName = interfaceNameFor(serviceName_, core_->served->protocolName());
    std::weak_ptr<Core> weak = core_;
    for (const auto& m : core_->served->methods()) {
      sdbus::Flags flags;
      if (!m.reply) flags.set(sdbus::Flags::METHOD_NO_REPLY);
      const MethodDescriptor* descriptor = &m;  // the served interface outlives the object
      object->registerMethod(
          interfaceName, m.member, signatureOf(m.arguments),
          m.reply ? signatureOf(*m.reply) : std::string(),
          [weak, descriptor](sdbus::MethodCall call) {
            if (auto core = weak.lock()) core->handle(*descriptor, std::move(call));
          },
          flags);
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
    std::lock_guard lock(core_->mutex);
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
  Result<void> outcome;
  try {
    core_->loop();
  } catch (const sdbus::Error& e) {
    outcome = Error("The bus connection ended: " + e.getMessage());
  }
  core_->shutdown();
  return outcome;
}

void Listener::invalidate() {
  core_->stopping = true;
  core_->nudge();
}

}  // namespace platform::xpc
