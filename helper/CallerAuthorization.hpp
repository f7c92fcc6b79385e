// Whether the helper serves a caller: root always; anyone else only when
// polkit authorises the caller's process for the helper's action (an
// administrator's authentication, kept for a while by polkit).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/core/Result.hpp"

namespace helper {

class CallerAuthorization {
 public:
  virtual ~CallerAuthorization() = default;
  // Ok to serve; an Error with the reason otherwise.
  virtual platform::Result<void> authorize(uid_t uid, pid_t pid) = 0;
};

class PolkitCallerAuthorization final : public CallerAuthorization {
 public:
  explicit PolkitCallerAuthorization(std::string actionId) : actionId_(std::move(actionId)) {}
  platform::Result<void> authorize(uid_t uid, pid_t pid) override;

 private:
  std::string actionId_;
};

// For tests: root is served, others as the function says.
class ScriptedCallerAuthorization final : public CallerAuthorization {
 public:
  explicit ScriptedCallerAuthorization(std::function<bool(uid_t)> allowOthers)
      : allowOthers_(std::move(allowOthers)) {}
  platform::Result<void> authorize(uid_t uid, pid_t pid) override;

 private:
  std::function<bool(uid_t)> allowOthers_;
};

}  // namespace helper
