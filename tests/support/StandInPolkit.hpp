// A stand-in for polkit's authority on a test's private bus: it owns
// org.freedesktop.PolicyKit1 there and records every CheckAuthorization and
// CancelCheckAuthorization it receives, with the connection that sent it. By
// default it never answers a check, like an authentication agent that never
// comes back, until the check is cancelled (then, as polkit does, with an
// error); answerWith() makes it answer at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/Result.hpp"

namespace quellon::testsupport {

class StandInPolkit {
 public:
  struct CheckCall {
    std::string sender;   // the connection that asked
    std::string subject;  // the system-bus-name subject's "name"
    std::string action;
    std::uint32_t flags = 0;
    std::string cancellationId;
  };
  struct CancelCall {
    std::string sender;
    std::string cancellationId;
  };

  static platform::Result<std::unique_ptr<StandInPolkit>> start(const std::string& busAddress);
  ~StandInPolkit();
  StandInPolkit(const StandInPolkit&) = delete;
  StandInPolkit& operator=(const StandInPolkit&) = delete;

  // From now on answer every check at once: authorised or not. None: never
  // answer (the default).
  void answerWith(std::optional<bool> authorized);

  std::vector<CheckCall> checks() const;
  std::vector<CancelCall> cancels() const;
  // The connections that sent checks or cancellations.
  std::set<std::string> senders() const;

 private:
  struct Core;
  StandInPolkit() = default;
  std::shared_ptr<Core> core_;
};

}  // namespace quellon::testsupport
