// A refusal of a disk request: a status (kDAReturn...) and an optional text,
// as a dissenter is on the platform. A request that succeeds completes with
// no dissenter (a null DADissenterRef).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/diskarb/Return.hpp"

namespace platform::diskarb {

class DADissenter {
 public:
  DADissenter(DAReturn status, std::optional<std::string> statusString)
      : status_(status), statusString_(std::move(statusString)) {}
  DAReturn status() const { return status_; }
  const std::optional<std::string>& statusString() const { return statusString_; }

 private:
  DAReturn status_;
  std::optional<std::string> statusString_;
};

using DADissenterRef = std::shared_ptr<const DADissenter>;

DADissenterRef DADissenterCreate(DAReturn status, std::optional<std::string> statusString = {});
// The status; kDAReturnSuccess for a null dissenter.
DAReturn DADissenterGetStatus(const DADissenterRef& dissenter);
// The text; nothing for a null dissenter or one made without text.
std::optional<std::string> DADissenterGetStatusString(const DADissenterRef& dissenter);

}  // namespace platform::diskarb
