#include "platform/xpc/Polkit.hpp"

#include <sdbus-c++/sdbus-c++.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/core/SdbusVariantLock.hpp"

namespace platform::xpc {

namespace {

constexpr const char* kPolkitName = "org.freedesktop.PolicyKit1";
constexpr const char* kPolkitPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kPolkitInterface = "org.freedesktop.PolicyKit1.Authority";
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kLimitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";
constexpr std::uint32_t kAllowUserInteraction = 1;

// ":1.42": the only names polkit's system-bus-name subject is asked about
// here. Checked before the name goes into a match rule.
bool isUniqueBusName(const std::string& name) {
  if (name.size() < 2 || name.size() > 255 || name[0] != ':') return false;
  for (char c : name.substr(1)) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

std::uint64_t microseconds(std::chrono::milliseconds duration) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
}

Error unreachable(const std::string& what, const sdbus::Error& e) {
  return Error("polkit could not be asked: " + what + ": " + e.getName() + ": " + e.getMessage(),
               kPolkitUnreachable);
}

// The bus keeps a connection's pending replies and match rules within its
// limits, and answers LimitsExceeded beyond them: the check was not made.
Error turnedAway(const std::string& what, const sdbus::Error& e) {
  return Error("busy: the bus turned away " + what + ": " + e.getMessage(), kPolkitBusy);
}

// What a call that failed on the shared connection means for the check.
Error failed(const std::string& what, const sdbus::Error& e) {
  return e.getName() == kLimitsExceeded ? turnedAway(what, e) : unreachable(what, e);
}

// Whether an error says the connection itself has gone (sd-bus names an
// errno without a D-Bus name "System.Error.<errno>").
bool connectionLost(const sdbus::Error& e) {
  const std::string& name = e.getName();
  return name == "org.freedesktop.DBus.Error.Disconnected" ||
         name == "org.freedesktop.DBus.Error.NoServer" || name == "System.Error.ENOTCONN" ||
         name == "System.Error.ECONNRESET" || name == "System.Error.EPIPE" ||
         name == "System.Error.ESHUTDOWN";
}

// Why polkit said no, from its answer's flags and details.
std::string refusalReason(bool isChallenge, const std::map<std::string, std::string>& details) {
  if (auto dismissed = details.find("polkit.dismissed");
      dismissed != details.end() && dismissed->second == "true")
    return "the user dismissed the authentication";
  if (isChallenge) return "polkit asks for authentication, which this request does not allow";
  return "polkit refused";
}

// One bus connection and the thread that dispatches its replies and signals.
// Destroyed only by the threads that check (never on its own thread).
struct Link {
  std::unique_ptr<sdbus::IConnection> bus;
  std::unique_ptr<sdbus::IProxy> authority;
  std::unique_ptr<sdbus::IProxy> daemon;
  std::thread loop;
  std::atomic<bool> ended{false};

  ~Link() {
    if (bus) bus->leaveEventLoop();
    if (loop.joinable()) loop.join();
    authority.reset();
    daemon.reset();
    bus.reset();
  }
};

// One check while polkit has it. Settled once: by polkit's reply, the
// caller leaving, the connection ending, or the deadline.
struct Check {
  enum class State { Waiting, Answered, Failed, TurnedAway, CallerLeft, LinkLost, TimedOut };

  std::mutex mutex;
  std::condition_variable changed;
  State state = State::Waiting;
  PolkitAnswer answer;
  std::string failure;
  const Link* link = nullptr;

  void settle(State to, PolkitAnswer answered = {}, std::string why = {}) {
    std::lock_guard lock(mutex);
    if (state != State::Waiting) return;
    state = to;
    answer = std::move(answered);
    failure = std::move(why);
    changed.notify_all();
  }
};

}  // namespace

struct PolkitAuthority::Core : std::enable_shared_from_this<PolkitAuthority::Core> {
  std::optional<std::string> address;
  PolkitLimits limits;

  std::mutex linkMutex;  // link
  std::shared_ptr<Link> link;

  std::mutex mutex;  // the pending checks and their counts
  std::map<std::string, std::shared_ptr<Check>> pendingByCaller;
  std::map<uid_t, std::size_t> pendingByUser;
  // Checks whose reply the bus keeps for the shared connection, and of
  // those the ones that may wait for a person.
  std::size_t pendingInAll = 0;
  std::size_t askingInAll = 0;
  std::uint64_t lastCancellationId = 0;

  // The shared connection, opened now when there is none or it has ended.
  Result<std::shared_ptr<Link>> currentLink() {
    std::lock_guard lock(linkMutex);
    if (link && !link->ended) return link;
    // A connection found broken by a check may still run its thread: end
    // it, so that the checks still waiting on it are told (linkEnded).
    if (link) link->bus->leaveEventLoop();
    link.reset();
    try {
      auto fresh = std::make_shared<Link>();
      fresh->bus = address ? sdbus::createSessionBusConnectionWithAddress(*address)
                           : sdbus::createSystemBusConnection();
      fresh->authority = sdbus::createProxy(*fresh->bus, kPolkitName, kPolkitPath);
      fresh->daemon = sdbus::createProxy(*fresh->bus, kBusName, kBusPath);
      std::weak_ptr<Core> weak = weak_from_this();
      Link* raw = fresh.get();
      fresh->loop = std::thread([weak, raw] {
        try {
          raw->bus->enterEventLoop();
        } catch (const sdbus::Error&) {
          // The connection broke; the next check opens another.
        }
        raw->ended = true;
        if (auto core = weak.lock()) core->linkEnded(raw);
      });
      link = fresh;
      return fresh;
    } catch (const sdbus::Error& e) {
      return unreachable("cannot connect to the bus", e);
    }
  }

  // The checks waiting on an ended connection get no reply any more.
  void linkEnded(const Link* ended) {
    std::lock_guard lock(mutex);
    for (auto& [name, check] : pendingByCaller)
      if (check->link == ended)
        check->settle(Check::State::LinkLost, {}, "the connection to the bus was lost");
  }

  Error callerBusy(const std::string& name) const {
    return Error("busy: the caller " + name + " already waits for an authorisation", kPolkitBusy);
  }
};

namespace {

// A check's place among those pending on the shared connection: held from
// before the check is sent until polkit's reply to it has come (or can no
// longer come: the call's own timeout, the connection gone), which may be
// after the check was given up and cancelled. Held by the checking thread
// and by the reply's handler; given back when both have let go.
struct Place {
  std::function<void()> giveBack;
  Place() = default;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() { release(); }
  void release() {
    if (giveBack && !given.exchange(true)) giveBack();
  }

 private:
  std::atomic<bool> given{false};
};

}  // namespace

PolkitAuthority::PolkitAuthority(std::optional<std::string> busAddress, PolkitLimits limits)
    : core_(std::make_shared<Core>()) {
  core_->address = std::move(busAddress);
  core_->limits = limits;
}

PolkitAuthority::~PolkitAuthority() {
  std::shared_ptr<Link> last;
  {
    std::lock_guard lock(core_->linkMutex);
    last = std::move(core_->link);
  }
  last.reset();  // stops and joins its thread here, not on the thread itself
}

Result<PolkitAnswer> PolkitAuthority::check(const std::string& uniqueBusName,
                                            const std::string& actionId, bool allowUserInteraction,
                                            PolkitPurpose purpose) {
  const std::shared_ptr<Core> core = core_;
  const PolkitLimits& limits = core->limits;
  if (!isUniqueBusName(uniqueBusName))
    return Error("polkit was not asked: the caller's name is not a unique bus name",
                 kPolkitUnreachable);
  {
    std::lock_guard lock(core->mutex);
    if (core->pendingByCaller.count(uniqueBusName) != 0) return core->callerBusy(uniqueBusName);
  }
  // Watched before the caller's user is asked for, so that a caller leaving
  // from here on is seen. A shared connection that broke since the last
  // check fails here: it is replaced once. Any other failure (the bus's
  // limit on match rules) fails this check only.
  std::shared_ptr<Link> link;
  std::shared_ptr<Check> check;
  sdbus::Slot watch;
  for (int attempt = 0; !watch; ++attempt) {
    auto linked = core->currentLink();
    if (!linked.ok()) return linked.error();
    link = *linked;
    check = std::make_shared<Check>();
    check->link = link.get();
    try {
      watch = link->bus->addMatch(std::string("type='signal',sender='") + kBusName + "',path='" +
                                      kBusPath + "',interface='" + kBusName +
                                      "',member='NameOwnerChanged',arg0='" + uniqueBusName + "'",
                                  [check](sdbus::Message& message) {
                                    std::string name, oldOwner, newOwner;
                                    try {
                                      message >> name >> oldOwner >> newOwner;
                                    } catch (const sdbus::Error&) {
                                      return;
                                    }
                                    if (newOwner.empty()) check->settle(Check::State::CallerLeft);
                                  });
    } catch (const sdbus::Error& e) {
      if (attempt > 0 || !connectionLost(e)) return failed("watching the caller", e);
      link->ended = true;
    }
  }

  uid_t uid = static_cast<uid_t>(-1);
  try {
    auto call = link->daemon->createMethodCall(kBusName, "GetConnectionUnixUser");
    call << uniqueBusName;
    auto reply = link->daemon->callMethod(call, microseconds(limits.busCallTimeout));
    std::uint32_t value = 0;
    reply >> value;
    uid = static_cast<uid_t>(value);
  } catch (const sdbus::Error& e) {
    if (e.getName() == "org.freedesktop.DBus.Error.NameHasNoOwner")
      return PolkitAnswer{false, kPolkitCallerLeft};
    return failed("asking for the caller's user", e);
  }

  // A check that may wait for a person (an agent that never answers) may
  // take only part of the shared connection's room.
  const bool asking = allowUserInteraction && purpose == PolkitPurpose::Change;
  std::string cancellationId;
  std::shared_ptr<Place> place;
  {
    std::lock_guard lock(core->mutex);
    if (core->pendingByCaller.count(uniqueBusName) != 0) return core->callerBusy(uniqueBusName);
    auto found = core->pendingByUser.find(uid);
    if (found != core->pendingByUser.end() && found->second >= limits.pendingPerUser)
      return Error("busy: uid " + std::to_string(uid) + " already waits for " +
                       std::to_string(limits.pendingPerUser) + " authorisations, the most at once",
                   kPolkitBusy);
    if (core->pendingInAll >= limits.pendingInAll)
      return Error("busy: " + std::to_string(limits.pendingInAll) +
                       " authorisations are pending for all users, the most at once",
                   kPolkitBusy);
    if (asking && core->askingInAll >= limits.askingInAll)
      return Error("busy: " + std::to_string(limits.askingInAll) +
                       " authorisations that may ask a user are pending, the most at once",
                   kPolkitBusy);
    ++core->pendingByUser[uid];
    ++core->pendingInAll;
    if (asking) ++core->askingInAll;
    place = std::make_shared<Place>();
    place->giveBack = [weak = std::weak_ptr<Core>(core), asking] {
      auto owner = weak.lock();
      if (!owner) return;
      std::lock_guard counted(owner->mutex);
      --owner->pendingInAll;
      if (asking) --owner->askingInAll;
    };
    core->pendingByCaller.emplace(uniqueBusName, check);
    cancellationId = "quellon-check-" + std::to_string(++core->lastCancellationId);
    // Ended before this check was listed: linkEnded did not see it.
    if (link->ended)
      check->settle(Check::State::LinkLost, {}, "the connection to the bus was lost");
  }
  struct Release {
    Core& core;
    const std::string& name;
    uid_t uid;
    ~Release() {
      std::lock_guard lock(core.mutex);
      core.pendingByCaller.erase(name);
      if (auto it = core.pendingByUser.find(uid);
          it != core.pendingByUser.end() && --it->second == 0)
        core.pendingByUser.erase(it);
    }
  } release{*core, uniqueBusName, uid};

  const auto timeout =
      allowUserInteraction ? limits.interactiveTimeout : limits.nonInteractiveTimeout;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The call's handle; the call itself is never cancelled here, since its
  // handler gives the check's place back when polkit answers.
  sdbus::PendingAsyncCall sent;
  try {
    auto call = link->authority->createMethodCall(kPolkitInterface, "CheckAuthorization");
    {
      // The subject holds variants: made and released under the
      // process-wide variant lock.
      std::lock_guard variants(sdbusVariantMutex());
      std::map<std::string, sdbus::Variant> details;
      details["name"] = sdbus::Variant(uniqueBusName);
      sdbus::Struct<std::string, std::map<std::string, sdbus::Variant>> subject(
          std::string("system-bus-name"), details);
      const std::map<std::string, std::string> noDetails;
      const std::uint32_t flags = allowUserInteraction ? kAllowUserInteraction : 0u;
      call << subject << actionId << noDetails << flags << cancellationId;
    }
    // The handler keeps the check's place until polkit's reply: a check
    // given up at its deadline or for a caller that left still holds one
    // of the connection's pending replies until polkit answers the
    // cancellation. sd-bus gives up on the reply a while after the
    // deadline, when the cancellation has had its time.
    sent = link->authority->callMethod(
        call,
        [check, place](sdbus::MethodReply& reply, const sdbus::Error* error) {
          place->release();  // polkit (or the bus) has answered
          if (error != nullptr) {
            const bool limited = error->getName() == kLimitsExceeded;
            check->settle(limited ? Check::State::TurnedAway : Check::State::Failed, {},
                          (limited ? "busy: the bus turned the request away: "
                                   : "polkit could not be asked: " + error->getName() + ": ") +
                              error->getMessage());
            return;
          }
          sdbus::Struct<bool, bool, std::map<std::string, std::string>> result;
          try {
            reply >> result;
          } catch (const sdbus::Error& e) {
            check->settle(Check::State::Failed, {},
                          "polkit's answer could not be read: " + e.getMessage());
            return;
          }
          PolkitAnswer answer{result.get<0>(), {}};
          if (!answer.authorized) answer.reason = refusalReason(result.get<1>(), result.get<2>());
          check->settle(Check::State::Answered, std::move(answer));
        },
        microseconds(timeout + limits.busCallTimeout));
  } catch (const sdbus::Error& e) {
    return failed("sending the request", e);
  }
  place.reset();  // the handler holds it now

  Check::State state;
  PolkitAnswer answer;
  std::string failure;
  {
    std::unique_lock lock(check->mutex);
    check->changed.wait_until(lock, deadline,
                              [&] { return check->state != Check::State::Waiting; });
    if (check->state == Check::State::Waiting) check->state = Check::State::TimedOut;
    state = check->state;
    answer = check->answer;
    failure = check->failure;
  }
  if (state == Check::State::CallerLeft || state == Check::State::TimedOut) {
    // polkit would otherwise keep asking (an authentication dialog) for a
    // check that nobody waits for. Its answer to the cancelled check ends
    // the check's place.
    try {
      auto cancel = link->authority->createMethodCall(kPolkitInterface, "CancelCheckAuthorization");
      cancel << cancellationId;
      link->authority->callMethod(
          cancel, [](sdbus::MethodReply&, const sdbus::Error*) {},
          microseconds(limits.busCallTimeout));
    } catch (const sdbus::Error&) {
      // The connection has gone, and polkit ends the check with it.
    }
  }
  switch (state) {
    case Check::State::Answered:
      return answer;
    case Check::State::CallerLeft:
      return PolkitAnswer{false, kPolkitCallerLeft};
    case Check::State::TimedOut:
      return PolkitAnswer{false, kPolkitTimedOut};
    case Check::State::LinkLost:
      return Error("polkit could not be asked: " + failure, kPolkitUnreachable);
    case Check::State::TurnedAway:
      return Error(failure, kPolkitBusy);
    case Check::State::Failed:
    case Check::State::Waiting:
      break;
  }
  return Error(failure, kPolkitUnreachable);
}

}  // namespace platform::xpc
