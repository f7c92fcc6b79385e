// A private session bus for a test: a dbus-daemon of its own, stopped when the
// object goes. Nothing else on the machine sees it.
#pragma once

#include <sys/types.h>

#include <string>

namespace quellon::testsupport {

class PrivateSessionBus {
 public:
  PrivateSessionBus();
  // Listening on this address ("unix:path=..."): a bus that can be stopped
  // and started again where its clients look for it.
  explicit PrivateSessionBus(const std::string& listenAddress);
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // Empty when the daemon did not start.
  const std::string& address() const { return address_; }

 private:
  pid_t daemon_ = -1;
  std::string address_;
};

}  // namespace quellon::testsupport
