// A private D-Bus for system tests from the build's test-bus.conf: the
// helper's installed bus policy, and D-Bus activation of the helper built in
// this tree. While it runs, this process's XPC connections go to it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/core/Result.hpp"

namespace privops_test {

class HelperBus {
 public:
  static platform::Result<std::unique_ptr<HelperBus>> start();
  ~HelperBus();  // stops the helper it activated, then the bus
  HelperBus(const HelperBus&) = delete;
  HelperBus& operator=(const HelperBus&) = delete;

  const std::string& address() const { return address_; }
  // The process that owns the helper's bus name; none while the helper was
  // never activated (or has left).
  std::optional<pid_t> helperPid() const;

 private:
  HelperBus() = default;
  std::string address_;
  pid_t daemon_ = -1;
};

}  // namespace privops_test
