// A scripted privileged helper for unit tests: connections made by its
// factory carry the helper's real proxy (so arguments are encoded exactly as
// on the bus), record every message, and answer each from a script of replies
// or failures per selector. Replies, error handlers and invalidation handlers
// run on a thread of the helper's own, never on the sender's, as on a real
// connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "app/helperclient/HelperConnection.hpp"
#include "platform/core/Result.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/xpc/Wire.hpp"

namespace app::helperclient {

class ScriptedHelperTool : public std::enable_shared_from_this<ScriptedHelperTool> {
 public:
  // A reply (its values, in the order of the reply block's arguments) or a
  // failure on the connection (the message's error handler runs instead).
  using Outcome = std::variant<platform::xpc::WireValues, platform::Error>;

  struct Call {
    std::string selector;
    platform::xpc::WireValues arguments;
    std::size_t connection;  // which connection sent it, counting from 1
  };

  static std::shared_ptr<ScriptedHelperTool> create();

  // The values of a reply: reply(OptionalString("text"), std::int32_t{0}).
  template <class... T>
  static platform::xpc::WireValues reply(T... values) {
    platform::xpc::WireValues out;
    (out.emplace_back(std::in_place_type<T>, std::move(values)), ...);
    return out;
  }
  // A failure on the connection: NSXPCConnectionInvalid by default, after
  // which the connection is invalidated; NSXPCConnectionInterrupted (4097)
  // and NSXPCConnectionReplyInvalid (4101) leave it usable, as on a real
  // connection.
  static platform::Error connectionFailure(int code = 4099);

  // Adds the next outcome for `selector`; outcomes are used in order. A
  // message without an outcome left fails with NSXPCConnectionInvalid.
  void enqueue(const std::string& selector, Outcome outcome);
  // When set, the factory makes no connection (it returns nullptr).
  void setRefusesConnections(bool refuses);

  // Makes connections to this helper.
  HelperConnectionFactory factory();

  std::vector<Call> calls() const;
  std::vector<Call> calls(const std::string& selector) const;
  std::size_t connectionsMade() const;
  // The service name and options the last connection was made with.
  std::string lastServiceName() const;
  std::uint64_t lastOptions() const;
  // How many connections were invalidated (by their owner or by a failure).
  std::size_t invalidations() const;
  // Holds every message (and so every reply) until resumeReplies.
  void suspendReplies();
  void resumeReplies();
  // Waits until everything posted to the helper's thread so far has run.
  void drain();

 private:
  class Connection;
  class Sender;
  ScriptedHelperTool() = default;

  // Handles one message on the helper's thread.
  void handle(const std::shared_ptr<Connection>& connection, bool usable,
              const std::string& selector,
              const std::optional<std::vector<platform::xpc::WireKind>>& replyKinds,
              platform::xpc::WireValues arguments,
              std::function<void(platform::xpc::WireValues)> reply,
              const platform::xpc::ErrorHandler& errorHandler);

  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Outcome>> script_;
  std::vector<Call> calls_;
  bool refuses_ = false;
  std::size_t connectionsMade_ = 0;
  std::size_t invalidations_ = 0;
  std::string lastServiceName_;
  std::uint64_t lastOptions_ = 0;
  std::mutex holdMutex_;
  std::condition_variable holdChanged_;
  bool held_ = false;
  platform::dispatch::QueuePtr queue_ = platform::dispatch::makeSerialQueue("scripted-helper");
};

}  // namespace app::helperclient
