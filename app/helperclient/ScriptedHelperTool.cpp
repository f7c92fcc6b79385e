// The scripted helper: a connection class with the real connection's
// lifecycle (suspended until resume, invalidation handler once, messages after
// invalidation fail) and a message sender that answers from the script.
#include "app/helperclient/ScriptedHelperTool.hpp"

#include <utility>

#include "platform/xpc/Interface.hpp"
#include "platform/xpc/RemoteProxy.hpp"

namespace app::helperclient {

using platform::xpc::WireValues;

// Each connection shares ownership of its helper, so the helper lives as long as any connection
// does. number_ is the order in which the factory made it, counting from 1, and it is recorded in
// every Call.
class ScriptedHelperTool::Connection final : public HelperConnection {
 public:
  Connection(std::shared_ptr<ScriptedHelperTool> helper, std::size_t number)
      : helper_(std::move(helper)), number_(number) {}

  // The handler stays until invalidate takes it out; setting it again before then replaces the
  // earlier one.
  void setInvalidationHandler(std::function<void()> handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  void resume() override {
    std::lock_guard lock(mutex_);
    resumed_ = true;
  }
  // Runs at most once: invalidated_ is tested and set under the connection's lock, so a second
  // call neither counts again nor runs the handler. The handler is moved out under that lock and
  // posted to the global queue after the lock is released, so it never runs on the caller's thread
  // or while either lock is held.
  void invalidate() override {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      if (invalidated_) return;
      invalidated_ = true;
      handler = std::move(handler_);
    }
    {
      // Counted under the helper's own lock because invalidations() reads it from another thread.
      std::lock_guard lock(helper_->mutex_);
      ++helper_->invalidations_;
    }
    if (handler) platform::dispatch::globalQueue()->async(std::move(handler));
  }
  std::shared_ptr<shared::HelperToolProtocol> remoteObjectProxyWithErrorHandler(
      platform::xpc::ErrorHandler handler) override;

  // Messages go out only between resume() and invalidate().
  bool usable() const {
    std::lock_guard lock(mutex_);
    return resumed_ && !invalidated_;
  }
  std::size_t number() const { return number_; }
  const std::shared_ptr<ScriptedHelperTool>& helper() const { return helper_; }

 private:
  std::shared_ptr<ScriptedHelperTool> helper_;
  std::size_t number_;
  mutable std::mutex mutex_;
  std::function<void()> handler_;
  bool resumed_ = false;
  bool invalidated_ = false;
};

// The proxy encodes each call into wire values and hands them here. Posting them to the helper's
// serial queue makes handling and replies happen on that queue, in the order the messages were
// sent.
class ScriptedHelperTool::Sender final : public platform::xpc::MessageSender {
 public:
  Sender(std::shared_ptr<Connection> connection, platform::xpc::ErrorHandler handler)
      : connection_(std::move(connection)), handler_(std::move(handler)) {}

  void send(const platform::xpc::MethodDescriptor& method, WireValues arguments,
            std::function<void(WireValues)> reply) override {
    auto helper = connection_->helper();
    // Whether the message goes out is decided when it is sent: a message sent
    // before invalidate() still reaches the helper, as on a real connection.
    const bool usable = connection_->usable();
    // The task owns its connection, selector, reply kinds and error handler, so the message is
    // still handled if the proxy and sender are gone by then.
    helper->queue_->async([helper, usable, connection = connection_, selector = method.selector,
                           replyKinds = method.reply, arguments = std::move(arguments),
                           reply = std::move(reply), handler = handler_]() mutable {
      helper->handle(connection, usable, selector, replyKinds, std::move(arguments),
                     std::move(reply), handler);
    });
  }

 private:
  std::shared_ptr<Connection> connection_;
  platform::xpc::ErrorHandler handler_;
};

// Each proxy gets its own Sender, so a failure reaches the error handler of the proxy that sent
// the message. shared_from_this needs the connection to be held by a shared pointer, as the
// factory makes it.
std::shared_ptr<shared::HelperToolProtocol>
ScriptedHelperTool::Connection::remoteObjectProxyWithErrorHandler(
    platform::xpc::ErrorHandler handler) {
  return shared::helperToolInterface()->makeProxy(std::make_shared<Sender>(
      std::static_pointer_cast<Connection>(shared_from_this()), std::move(handler)));
}

// The constructor is private, so make_shared cannot reach it; weak_from_this in factory and
// suspendReplies needs this shared ownership.
std::shared_ptr<ScriptedHelperTool> ScriptedHelperTool::create() {
  return std::shared_ptr<ScriptedHelperTool>(new ScriptedHelperTool());
}

platform::Error ScriptedHelperTool::connectionFailure(int code) {
  return platform::Error("The scripted connection to the helper failed.", code);
}

// Outcomes for one selector form a queue: the first one enqueued answers the first message with a
// reply for that selector.
void ScriptedHelperTool::enqueue(const std::string& selector, Outcome outcome) {
  std::lock_guard lock(mutex_);
  script_[selector].push_back(std::move(outcome));
}

void ScriptedHelperTool::setRefusesConnections(bool refuses) {
  std::lock_guard lock(mutex_);
  refuses_ = refuses;
}

// The factory holds the helper weakly, so a stored factory does not keep it alive. It gives
// nullptr once the helper is gone or while it refuses; otherwise the first connection gets number
// 1.
HelperConnectionFactory ScriptedHelperTool::factory() {
  std::weak_ptr<ScriptedHelperTool> weak = weak_from_this();
  return [weak](const std::string& machServiceName, std::uint64_t options) -> HelperConnectionPtr {
    auto helper = weak.lock();
    if (!helper) return nullptr;
    std::size_t number = 0;
    {
      std::lock_guard lock(helper->mutex_);
      if (helper->refuses_) return nullptr;
      number = ++helper->connectionsMade_;
      helper->lastServiceName_ = machServiceName;
      helper->lastOptions_ = options;
    }
    return std::make_shared<Connection>(helper, number);
  };
}

void ScriptedHelperTool::handle(
    const std::shared_ptr<Connection>& connection, bool usable, const std::string& selector,
    const std::optional<std::vector<platform::xpc::WireKind>>& replyKinds, WireValues arguments,
    std::function<void(WireValues)> reply, const platform::xpc::ErrorHandler& errorHandler) {
  auto fail = [&](const platform::Error& error) {
    if (errorHandler) errorHandler(error);
  };
  // A message sent on a connection that was not resumed or already
  // invalidated never reaches the helper; a message with a reply that is
  // still outstanding when the connection is invalidated gets its error
  // handler (one without a reply was flushed before the close).
  if (!usable || (replyKinds && !connection->usable())) {
    // Only a message with a reply block has an error to report; one without a reply is dropped
    // silently.
    if (replyKinds) fail(platform::Error("The connection to the helper was invalidated.", 4099));
    return;
  }
  std::optional<Outcome> outcome;
  {
    std::lock_guard lock(mutex_);
    // Each message that reaches the helper is recorded before the script is read, so calls() also
    // lists messages that then failed.
    calls_.push_back(Call{selector, std::move(arguments), connection->number()});
    if (!replyKinds) return;  // a message without reply
    auto it = script_.find(selector);
    if (it != script_.end() && !it->second.empty()) {
      outcome = std::move(it->second.front());
      it->second.pop_front();
    }
  }
  // Running out of script acts like an invalid connection: after the error handler, later messages
  // on this connection fail too.
  if (!outcome) {
    fail(platform::Error("No scripted reply to " + selector, 4099));
    connection->invalidate();
    return;
  }
  if (auto* error = std::get_if<platform::Error>(&*outcome)) {
    fail(*error);
    // Only 4099 ends the connection; 4097 and 4101 leave it usable.
    if (error->code == 4099) connection->invalidate();
    return;
  }
  auto& values = std::get<WireValues>(*outcome);
  // Values must match the reply block's kinds one by one. For example, a reply of two values
  // against a block of three kinds fails with 4101, the reply is not called and the connection
  // stays usable.
  bool matches = values.size() == replyKinds->size();
  for (std::size_t i = 0; matches && i < values.size(); ++i)
    matches = platform::xpc::kindOf(values[i]) == (*replyKinds)[i];
  if (!matches) {
    fail(
        platform::Error("Scripted reply to " + selector + " does not match its reply block", 4101));
    return;
  }
  if (reply) reply(std::move(values));
}

std::vector<ScriptedHelperTool::Call> ScriptedHelperTool::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<ScriptedHelperTool::Call> ScriptedHelperTool::calls(const std::string& selector) const {
  std::lock_guard lock(mutex_);
  std::vector<Call> out;
  for (const auto& c : calls_)
    if (c.selector == selector) out.push_back(c);
  return out;
}

std::size_t ScriptedHelperTool::connectionsMade() const {
  std::lock_guard lock(mutex_);
  return connectionsMade_;
}

std::string ScriptedHelperTool::lastServiceName() const {
  std::lock_guard lock(mutex_);
  return lastServiceName_;
}

std::uint64_t ScriptedHelperTool::lastOptions() const {
  std::lock_guard lock(mutex_);
  return lastOptions_;
}

std::size_t ScriptedHelperTool::invalidations() const {
  std::lock_guard lock(mutex_);
  return invalidations_;
}

// The posted task blocks the serial queue until held_ is cleared, so every message posted after it
// waits behind it. It holds the helper weakly and uses `this` only once the lock on it has
// succeeded.
void ScriptedHelperTool::suspendReplies() {
  {
    std::lock_guard lock(holdMutex_);
    held_ = true;
  }
  std::weak_ptr<ScriptedHelperTool> weak = weak_from_this();
  queue_->async([this, weak] {
    auto self = weak.lock();
    if (!self) return;
    std::unique_lock lock(holdMutex_);
    holdChanged_.wait(lock, [&] { return !held_; });
  });
}

// held_ is cleared under the lock before the notify, so the waiting task cannot miss the change.
void ScriptedHelperTool::resumeReplies() {
  {
    std::lock_guard lock(holdMutex_);
    held_ = false;
  }
  holdChanged_.notify_all();
}

// An empty synchronous task returns only after every earlier task has run; while replies are
// suspended, it waits until resumeReplies.
void ScriptedHelperTool::drain() {
  queue_->sync([] {});
}

}  // namespace app::helperclient
