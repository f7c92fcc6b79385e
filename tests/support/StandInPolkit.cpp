/*
 * Plays polkit's authority on a given bus. start connects, exports the two methods and runs the
 * event loop on its own thread. The handlers in Core therefore share the recorded calls, the
 * configured answer and the parked checks with the test thread through one mutex. A check is
 * answered at once when an answer is set. Otherwise it is parked by cancellation id until a
 * matching cancel arrives. The destructor stops the loop before it releases the parked calls, the
 * object and the connection.
 */
#include "tests/support/StandInPolkit.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <map>
#include <mutex>

#include "platform/core/SdbusVariantLock.hpp"

namespace quellon::testsupport {

namespace {
constexpr const char* kName = "org.freedesktop.PolicyKit1";
constexpr const char* kPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kInterface = "org.freedesktop.PolicyKit1.Authority";
}  // namespace

struct StandInPolkit::Core {
  mutable std::mutex mutex;
  std::vector<CheckCall> checks;
  std::vector<CancelCall> cancels;
  std::optional<bool> answer;
  // Checks not answered yet, by cancellation id.
  std::map<std::string, sdbus::MethodCall> unanswered;

  std::unique_ptr<sdbus::IConnection> bus;
  std::unique_ptr<sdbus::IObject> object;

  void onCheck(sdbus::MethodCall call) {
    CheckCall record;
    record.sender = call.getSender();
    try {
      // The variant lock is held while the subject's a{sv} is unpacked. If unpacking throws, the
      // fields read so far are kept and the subject holds the error text.
      std::lock_guard variants(platform::sdbusVariantMutex());
      sdbus::Struct<std::string, std::map<std::string, sdbus::Variant>> subject;
      std::map<std::string, std::string> details;
      call >> subject >> record.action >> details >> record.flags >> record.cancellationId;
      auto& fields = subject.get<1>();
      if (auto name = fields.find("name"); name != fields.end())
        record.subject = name->second.get<std::string>();
    } catch (const sdbus::Error& e) {
      record.subject = "(unreadable: " + e.getMessage() + ")";
    }
    std::optional<bool> reply;
    {
      std::lock_guard lock(mutex);
      checks.push_back(record);
      reply = answer;
      // A second check with the same cancellation id replaces the parked one, so only the latest
      // can be cancelled.
      if (!reply) unanswered.insert_or_assign(record.cancellationId, call);
    }
    if (!reply) return;  // answered only when cancelled
    // Sent outside the lock. The three fields are the answer, a false challenge flag and empty
    // details.
    auto message = call.createReply();
    message << sdbus::Struct<bool, bool, std::map<std::string, std::string>>(*reply, false, {});
    message.send();
  }

  void onCancel(sdbus::MethodCall call) {
    CancelCall record;
    record.sender = call.getSender();
    try {
      call >> record.cancellationId;
    } catch (const sdbus::Error& e) {
      record.cancellationId = "(unreadable: " + e.getMessage() + ")";
    }
    std::optional<sdbus::MethodCall> cancelled;
    {
      std::lock_guard lock(mutex);
      cancels.push_back(record);
      if (auto it = unanswered.find(record.cancellationId); it != unanswered.end()) {
        cancelled = it->second;
        unanswered.erase(it);
      }
    }
    // As polkit does, the cancelled check is answered with an error.
    if (cancelled)
      cancelled
          ->createErrorReply(sdbus::Error("org.freedesktop.PolicyKit1.Error.Cancelled",
                                          "Authorization request was cancelled"))
          .send();
    // The cancel call itself always gets an empty reply, also when its id matches no parked check.
    call.createReply().send();
  }
};

platform::Result<std::unique_ptr<StandInPolkit>> StandInPolkit::start(
    const std::string& busAddress) {
  std::unique_ptr<StandInPolkit> polkit(new StandInPolkit());
  auto core = std::make_shared<Core>();
  try {
    core->bus = sdbus::createSessionBusConnectionWithAddress(busAddress);
    core->object = sdbus::createObject(*core->bus, kPath);
    // The handlers capture a raw pointer. It stays valid because the destructor leaves the event
    // loop before Core's members are released.
    Core* raw = core.get();
    core->object->registerMethod(kInterface, "CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})",
                                 [raw](sdbus::MethodCall call) { raw->onCheck(std::move(call)); });
    core->object->registerMethod(kInterface, "CancelCheckAuthorization", "s", "",
                                 [raw](sdbus::MethodCall call) { raw->onCancel(std::move(call)); });
    core->object->finishRegistration();
    // The name is requested only after both methods are registered, so a client that finds the
    // name can call them.
    core->bus->requestName(kName);
    core->bus->enterEventLoopAsync();
  } catch (const sdbus::Error& e) {
    // The partly built core, with any connection and object it holds, is released when this
    // returns.
    return platform::Error("the stand-in polkit cannot start: " + e.getMessage());
  }
  polkit->core_ = std::move(core);
  return polkit;
}

StandInPolkit::~StandInPolkit() {
  if (!core_) return;
  // Stopping the loop first keeps the handlers from running while the members below are released.
  core_->bus->leaveEventLoop();
  // A message needs its connection to let go of it; sd-bus takes its own
  // lock for that, never under ours.
  std::map<std::string, sdbus::MethodCall> unanswered;
  {
    std::lock_guard lock(core_->mutex);
    unanswered.swap(core_->unanswered);
  }
  unanswered.clear();
  core_->object.reset();
  // The object is released before the connection it was created on.
  core_->bus.reset();
}

void StandInPolkit::answerWith(std::optional<bool> authorized) {
  std::lock_guard lock(core_->mutex);
  // This affects later checks only. Checks already parked stay unanswered until they are
  // cancelled.
  core_->answer = authorized;
}

// Returns a copy taken under the lock, so the test can read it while the handlers keep recording.
std::vector<StandInPolkit::CheckCall> StandInPolkit::checks() const {
  std::lock_guard lock(core_->mutex);
  return core_->checks;
}

std::vector<StandInPolkit::CancelCall> StandInPolkit::cancels() const {
  std::lock_guard lock(core_->mutex);
  return core_->cancels;
}

std::set<std::string> StandInPolkit::senders() const {
  std::lock_guard lock(core_->mutex);
  std::set<std::string> all;
  for (const auto& c : core_->checks) all.insert(c.sender);
  for (const auto& c : core_->cancels) all.insert(c.sender);
  return all;
}

}  // namespace quellon::testsupport
