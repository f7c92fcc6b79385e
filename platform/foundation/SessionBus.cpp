#include "platform/foundation/SessionBus.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::foundation {
namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kApplicationPath = "/org/quellon/Application";
constexpr const char* kApplicationInterface = "org.quellon.Application";
constexpr const char* kNotificationPath = "/org/quellon/DistributedNotifications";
constexpr const char* kNotificationInterface = "org.quellon.DistributedNotifications";
constexpr const char* kNotificationSignal = "Notification";
constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

constexpr std::uint32_t kDoNotQueue = 4;
constexpr std::uint32_t kPrimaryOwner = 1;
constexpr std::uint32_t kInQueue = 2;
constexpr std::uint32_t kAlreadyOwner = 4;

void say(const std::string& text) { std::fprintf(stderr, "Session bus: %s\n", text.c_str()); }

// A match rule value in single quotes; quotes inside cannot be escaped in a
// rule, so a name holding one matches nothing of ours.
std::optional<std::string> ruleValue(const std::string& value) {
  if (value.find('\'') != std::string::npos) return std::nullopt;
  return "'" + value + "'";
}

class DbusSessionBus : public SessionBus, public std::enable_shared_from_this<DbusSessionBus> {
 public:
  explicit DbusSessionBus(std::unique_ptr<sdbus::IConnection> connection)
      : connection_(std::move(connection)) {
    daemon_ = sdbus::createProxy(*connection_, kBusName, kBusPath);
    emitter_ = sdbus::createObject(*connection_, kNotificationPath);
    emitter_->registerSignal(kNotificationSignal)
        .onInterface(kNotificationInterface)
        .withParameters<std::string, std::string>();
    emitter_->finishRegistration();
    // The loop runs on a thread of ours rather than the library's, which
    // lets the error out of the thread (and so ends the process) when the
    // bus goes away under it: a session bus that ends (a logout, a test's
    // daemon) ends only what arrives from it.
    loop_ = std::thread([this] {
      try {
        connection_->enterEventLoop();
      } catch (const sdbus::Error& e) {
        say("the connection ended: " + e.getMessage());
      }
    });
  }

  ~DbusSessionBus() override {
    application_.reset();
    emitter_.reset();
    daemon_.reset();
    connection_->leaveEventLoop();
    if (loop_.joinable()) loop_.join();
  }

  NameClaim claimName(const std::string& name, bool doNotQueue) override {
    std::uint32_t reply = 0;
    try {
      daemon_->callMethod("RequestName")
          .onInterface(kBusName)
          .withArguments(name, doNotQueue ? kDoNotQueue : std::uint32_t{0})
          .storeResultsTo(reply);
    } catch (const sdbus::Error& e) {
      say("cannot claim " + name + ": " + e.getMessage());
      return NameClaim::Failed;
    }
    if (reply == kPrimaryOwner || reply == kAlreadyOwner) return NameClaim::Owner;
    if (reply == kInQueue) return NameClaim::Queued;
    return NameClaim::Taken;
  }

  std::size_t runningApplicationCount(const std::string& name) override {
    std::vector<std::string> owners;
    try {
      daemon_->callMethod("ListQueuedOwners")
          .onInterface(kBusName)
          .withArguments(name)
          .storeResultsTo(owners);
    } catch (const sdbus::Error&) {
      return 0;  // nobody owns it (or no valid name)
    }
    return owners.size();
  }

  bool activateApplication(const std::string& name) override {
    try {
      auto proxy = sdbus::createProxy(*connection_, name, kApplicationPath);
      proxy->callMethod("Activate").onInterface(kApplicationInterface).withTimeout(5'000'000);
    } catch (const sdbus::Error& e) {
      say("cannot reach " + name + ": " + e.getMessage());
      return false;
    }
    return true;
  }

  bool showItems(const std::vector<std::string>& uris) override {
    try {
      auto proxy = sdbus::createProxy(*connection_, kFileManagerName, kFileManagerPath);
      proxy->callMethod("ShowItems")
          .onInterface(kFileManagerName)
          .withArguments(uris, std::string())
          .withTimeout(5'000'000);
    } catch (const sdbus::Error& e) {
      say("the file manager did not show the items: " + e.getMessage());
      return false;
    }
    return true;
  }

  void setActivationHandler(std::function<void()> handler) override {
    {
      std::lock_guard lock(mutex_);
      activationHandler_ = std::make_shared<std::function<void()>>(std::move(handler));
    }
    // Registering takes the bus's own lock, which the bus thread holds while
    // an "Activate" call reads the handler under mutex_: never hold mutex_
    // here, or the two could wait for each other.
    std::lock_guard registration(registrationMutex_);
    if (application_) return;
    application_ = sdbus::createObject(*connection_, kApplicationPath);
    std::weak_ptr<DbusSessionBus> weak = weak_from_this();
    application_->registerMethod("Activate")
        .onInterface(kApplicationInterface)
        .implementedAs([weak] {
          auto self = weak.lock();
          if (!self) return;
          std::shared_ptr<std::function<void()>> current;
          {
            std::lock_guard handlerLock(self->mutex_);
            current = self->activationHandler_;
          }
          if (current && *current) dispatch::mainQueue()->async([current] { (*current)(); });
        });
    application_->finishRegistration();
  }

  void postNotification(const std::string& name, const std::string& object) override {
    try {
      emitter_->emitSignal(kNotificationSignal)
          .onInterface(kNotificationInterface)
          .withArguments(name, object);
    } catch (const sdbus::Error& e) {
      say("cannot post " + name + ": " + e.getMessage());
    }
  }

  std::shared_ptr<void> addObserver(const std::string& name, Observer observer) override {
    auto value = ruleValue(name);
    if (!value) return nullptr;
    std::string rule = std::string("type='signal',interface='") + kNotificationInterface +
                       "',member='" + kNotificationSignal + "',arg0=" + *value;
    // Cleared when the token is dropped: notifications already queued for the
    // main queue are then not delivered.
    struct Target {
      Observer observer;
      std::atomic<bool> alive{true};
    };
    auto shared = std::make_shared<Target>();
    shared->observer = std::move(observer);
    try {
      sdbus::Slot slot = connection_->addMatch(rule, [shared](sdbus::Message& message) {
        std::string posted;
        std::string object;
        try {
          message >> posted >> object;
        } catch (const sdbus::Error&) {
          return;  // a signal of another shape under our name: not ours
        }
        dispatch::mainQueue()->async([shared, posted, object] {
          if (shared->alive) shared->observer(posted, object);
        });
      });
      // The token keeps the match (and this connection) alive.
      auto self = shared_from_this();
      return std::shared_ptr<void>(new sdbus::Slot(std::move(slot)), [self, shared](void* p) {
        shared->alive = false;
        delete static_cast<sdbus::Slot*>(p);
      });
    } catch (const sdbus::Error& e) {
      say("cannot observe " + name + ": " + e.getMessage());
      return nullptr;
    }
  }

 private:
  std::mutex mutex_;              // activationHandler_
  std::mutex registrationMutex_;  // application_
  std::unique_ptr<sdbus::IConnection> connection_;
  std::thread loop_;
  std::unique_ptr<sdbus::IProxy> daemon_;
  std::unique_ptr<sdbus::IObject> emitter_;
  std::unique_ptr<sdbus::IObject> application_;
  std::shared_ptr<std::function<void()>> activationHandler_;
};

// Whether a bus could be there at all. sdbus-c++ leaks its half-made bus when
// a connection fails, so the plainly hopeless cases (no address, or only
// socket paths that do not exist) are answered here without trying.
bool mayReach(const std::optional<std::string>& address) {
  std::string list;
  if (address) {
    list = *address;
  } else if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) {
    list = env;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    list = std::string("unix:path=") + runtime + "/bus";
  } else {
    return false;
  }
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(';', start);
    std::string entry = list.substr(start, end == std::string::npos ? end : end - start);
    constexpr std::string_view kPath = "unix:path=";
    if (entry.rfind(kPath, 0) == 0) {
      std::string path = entry.substr(kPath.size());
      path = path.substr(0, path.find(','));
      std::error_code ec;
      if (std::filesystem::exists(path, ec)) return true;
    } else if (!entry.empty()) {
      return true;  // another transport: let the library try
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

std::mutex gSharedMutex;
std::shared_ptr<SessionBus> gShared;

}  // namespace

std::shared_ptr<SessionBus> SessionBus::connect(std::optional<std::string> address) {
  if (!mayReach(address)) return nullptr;
  try {
    auto connection = address ? sdbus::createSessionBusConnectionWithAddress(*address)
                              : sdbus::createSessionBusConnection();
    return std::make_shared<DbusSessionBus>(std::move(connection));
  } catch (const sdbus::Error&) {
    return nullptr;
  }
}

void SessionBus::setShared(std::shared_ptr<SessionBus> bus) {
  std::shared_ptr<SessionBus> previous;
  std::lock_guard lock(gSharedMutex);
  previous = std::exchange(gShared, std::move(bus));
}

std::shared_ptr<SessionBus> SessionBus::shared() {
  std::lock_guard lock(gSharedMutex);
  if (!gShared) gShared = connect();
  return gShared;
}

namespace DistributedNotificationCenter {

void post(const std::string& name, const std::string& object) {
  if (auto bus = SessionBus::shared()) bus->postNotification(name, object);
}

std::shared_ptr<void> addObserver(const std::string& name, SessionBus::Observer observer) {
  auto bus = SessionBus::shared();
  return bus ? bus->addObserver(name, std::move(observer)) : nullptr;
}

}  // namespace DistributedNotificationCenter

std::size_t runningApplicationCount(const std::string& bundleIdentifier) {
  auto bus = SessionBus::shared();
  return bus ? bus->runningApplicationCount(bundleIdentifier) : 0;
}

}  // namespace platform::foundation
