// A relay between a test's bus and the connections made through it: every
// connection to the relay's own socket is passed on to the bus byte for
// byte, except the method calls the test holds back (by member name) on
// their way to the bus. It shows what a service does when the bus is slow
// to take one of its requests: its other messages still pass.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/core/Result.hpp"

namespace quellon::testsupport {

class BusRelay {
 public:
  static platform::Result<std::unique_ptr<BusRelay>> start(const std::string& busAddress);
  ~BusRelay();
  BusRelay(const BusRelay&) = delete;
  BusRelay& operator=(const BusRelay&) = delete;

  // The address that connects through the relay.
  const std::string& address() const;
  // The next `count` method calls named `member` that a connection sends
  // through the relay reach the bus only after `delay`; never, when the
  // delay is negative (they are dropped).
  void holdBack(const std::string& member, int count, std::chrono::milliseconds delay);
  // How many method calls named `member` have gone through the relay
  // (held, dropped or passed).
  int seen(const std::string& member) const;

 private:
  struct Core;
  BusRelay() = default;
  std::shared_ptr<Core> core_;
};

}  // namespace quellon::testsupport
