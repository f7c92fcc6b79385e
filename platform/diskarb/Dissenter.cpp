// Dissenters: a status and an optional text.
#include "platform/diskarb/Dissenter.hpp"

namespace platform::diskarb {

// Every copy of the returned ref shares one immutable dissenter.
DADissenterRef DADissenterCreate(DAReturn status, std::optional<std::string> statusString) {
  return std::make_shared<const DADissenter>(status, std::move(statusString));
}

DAReturn DADissenterGetStatus(const DADissenterRef& dissenter) {
  // A null ref is how a successful request completes, so any completion's dissenter can be passed
  // here.
  return dissenter ? dissenter->status() : kDAReturnSuccess;
}

std::optional<std::string> DADissenterGetStatusString(const DADissenterRef& dissenter) {
  if (!dissenter) return std::nullopt;
  return dissenter->statusString();
}

}  // namespace platform::diskarb
