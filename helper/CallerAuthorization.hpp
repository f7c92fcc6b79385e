// Whether the helper serves a caller for an operation. Root (as the bus
// daemon recorded the caller's connection) is always served. Anyone else is
// served only on the system bus and only when polkit authorises the caller's
// bus name for the action of the operation's risk: reading the driver's
// state needs less than changing disks or the system. On any other bus (a
// private test bus) polkit cannot know the caller's name, so only root is
// served there.
//
// One PolkitAuthority serves every caller: one bus connection for all the
// checks, a deadline on each, and a bound on the checks a caller, a user and
// all users together may have pending (reading state keeps room of its own
// beside the checks that wait for a person). A check that was not made (busy, polkit unreachable)
// is an Error of its own kind (code EBUSY or EIO), not a refusal (EACCES).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "helper/OperationRisk.hpp"
#include "platform/core/Result.hpp"
#include "platform/xpc/Polkit.hpp"

namespace helper {

// A caller as the bus daemon knows it.
struct Caller {
  std::string busName;  // the caller's unique name (":1.42")
  uid_t uid = static_cast<uid_t>(-1);
  pid_t pid = -1;  // when it connected; for logs only
  bool onSystemBus = false;
};

class CallerAuthorization {
 public:
  virtual ~CallerAuthorization() = default;
  // Ok to serve the caller for an operation of this risk; an Error with the
  // reason otherwise. May wait for the user to authenticate unless
  // `interaction` is No (then only a kept authorisation or a rule counts).
  enum class Interaction { Allowed, No };
  virtual platform::Result<void> authorize(const Caller& caller, OperationRisk risk,
                                           Interaction interaction = Interaction::Allowed) = 0;
};

// The polkit actions, one per risk.
struct PolkitActions {
  std::string readState;
  std::string changeSystem;
  const std::string& forRisk(OperationRisk risk) const {
    return risk == OperationRisk::ReadState ? readState : changeSystem;
  }
};

class PolkitCallerAuthorization final : public CallerAuthorization {
 public:
  // Asks polkit on the system bus.
  explicit PolkitCallerAuthorization(PolkitActions actions);
  // Asks this authority (a test's, on its own bus).
  PolkitCallerAuthorization(PolkitActions actions,
                            std::shared_ptr<platform::xpc::PolkitAuthority> authority);
  platform::Result<void> authorize(const Caller& caller, OperationRisk risk,
                                   Interaction interaction = Interaction::Allowed) override;

 private:
  PolkitActions actions_;
  std::shared_ptr<platform::xpc::PolkitAuthority> authority_;
};

}  // namespace helper
