// A private session bus for a test: a dbus-daemon of its own, stopped when the
// object goes. Nothing else on the machine sees it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quellon::testsupport {

class PrivateSessionBus {
 public:
  PrivateSessionBus();
  // Listening on this address ("unix:path=..."): a bus that can be stopped
  // and started again where its clients look for it.
  explicit PrivateSessionBus(const std::string& listenAddress);
  // A bus with some of dbus-daemon's limits (<limit> names such as
  // max_replies_per_connection) set lower than the session bus's.
  struct Limit {
    std::string name;
    int value;
  };
  using Limits = std::vector<Limit>;
  explicit PrivateSessionBus(const Limits& limits);
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // Empty when the daemon did not start.
  const std::string& address() const { return address_; }

 private:
  void start(const std::vector<std::string>& options);

  pid_t daemon_ = -1;
  std::string address_;
  std::string configFolder_;  // the configuration of a bus with limits
};

}  // namespace quellon::testsupport
