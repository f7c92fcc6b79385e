// Asks polkit (org.freedesktop.PolicyKit1 on the system bus) whether a caller
// may perform an action: the check a privileged system-bus service makes
// before it serves a caller that is not root. The caller is named by its
// unique name on the system bus, so polkit takes the caller's identity from
// the bus daemon's record of that connection, never from a process id that
// may have been reused.
//
// All checks of one PolkitAuthority share one bus connection, opened on the
// first check and opened again when it breaks, with a thread of its own for
// replies and signals. Each check has a deadline and is cancelled in polkit
// (CancelCheckAuthorization) when the deadline passes or when the caller
// leaves the bus first. A caller has at most one check pending, a user (as
// the bus daemon records the caller's connection) a few, and all users
// together a number well below what the bus lets one connection wait for;
// beyond that a check is not sent at all and is answered "busy", as is a
// check that the bus itself turns away for its limits (LimitsExceeded).
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Result.hpp"

namespace platform::xpc {

struct PolkitLimits {
  // How long polkit may take when it may ask the user to authenticate (a
  // person types a password), and when it may not.
  std::chrono::milliseconds interactiveTimeout = std::chrono::minutes(2);
  std::chrono::milliseconds nonInteractiveTimeout = std::chrono::seconds(5);
  // Checks pending at once for the connections of one user.
  std::size_t pendingPerUser = 4;
  // Checks pending at once on the shared connection, for all users
  // together. Each is a reply the bus daemon keeps for the connection until
  // polkit answers (a check that was given up counts until polkit answers
  // its cancellation), and the system bus keeps at most 128 for one
  // connection (max_replies_per_connection): with a cancellation for each
  // check, 2 x 48 stays well below that.
  std::size_t pendingInAll = 48;
  // Of those, the most that may wait for a person: interactive checks not
  // for reading state. The rest is kept for the checks that end quickly.
  std::size_t askingInAll = 32;
  // How long a call to the bus daemon itself (who the caller is) may take.
  std::chrono::milliseconds busCallTimeout = std::chrono::seconds(5);
};

// What a check is for. One for reading state, like one that does not let
// polkit ask the user, may use the room kept free of the checks that wait
// for a person.
enum class PolkitPurpose { Change, ReadState };

// polkit's answer: authorised, or not and why.
struct PolkitAnswer {
  bool authorized = false;
  std::string reason;  // empty when authorised
};

// Error codes of a check that was not answered by polkit: it was not asked
// (the caller or its user already waits for as many checks as allowed), or
// it could not be asked (no bus, no polkit, a malformed reply). A check the
// bus turned away for its limits (LimitsExceeded) is busy too.
inline constexpr int kPolkitBusy = EBUSY;
inline constexpr int kPolkitUnreachable = EIO;

// The reasons of the answers that are not polkit's own.
inline constexpr const char* kPolkitTimedOut = "the authorisation request timed out";
inline constexpr const char* kPolkitCallerLeft = "the caller left the bus";

class PolkitAuthority {
 public:
  // On the system bus, or on the bus at busAddress (a test's own bus, where
  // a stand-in owns polkit's name). Nothing connects before the first check.
  explicit PolkitAuthority(std::optional<std::string> busAddress = std::nullopt,
                           PolkitLimits limits = {});
  ~PolkitAuthority();
  PolkitAuthority(const PolkitAuthority&) = delete;
  PolkitAuthority& operator=(const PolkitAuthority&) = delete;

  // Whether polkit authorises the connection `uniqueBusName` (":1.42") on
  // this authority's bus for the action. With allowUserInteraction polkit
  // may ask the user to authenticate. Blocks until polkit answers, the
  // deadline passes or the caller leaves (the last two are answers: not
  // authorised, with kPolkitTimedOut or kPolkitCallerLeft). An Error when
  // polkit was not asked: code kPolkitBusy when the caller, its user or all
  // users together have as many checks pending as allowed (or the bus says
  // so), kPolkitUnreachable otherwise.
  Result<PolkitAnswer> check(const std::string& uniqueBusName, const std::string& actionId,
                             bool allowUserInteraction,
                             PolkitPurpose purpose = PolkitPurpose::Change);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace platform::xpc
