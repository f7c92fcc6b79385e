// A private D-Bus for system tests from the build's test-bus.conf: the
// helper's installed bus policy, and D-Bus activation of the helper built in
// this tree. While it runs, this process's XPC connections go to it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/core/Result.hpp"

namespace quellon::testsupport {

class HelperTestBus {
 public:
  // Starts the bus (root, the helper built) and points this process's XPC
  // clients at it.
  static platform::Result<std::unique_ptr<HelperTestBus>> start();
  ~HelperTestBus();  // stops the helper it activated, then the bus
  HelperTestBus(const HelperTestBus&) = delete;
  HelperTestBus& operator=(const HelperTestBus&) = delete;

  const std::string& address() const { return address_; }
  // The process that owns the helper's bus name; none while the helper was
  // never activated (or has left).
  std::optional<pid_t> helperPid() const;

 private:
  HelperTestBus() = default;
  std::string address_;
  pid_t daemon_ = -1;
};

}  // namespace quellon::testsupport
