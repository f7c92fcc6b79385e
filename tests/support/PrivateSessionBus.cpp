#include "tests/support/PrivateSessionBus.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace quellon::testsupport {

PrivateSessionBus::PrivateSessionBus() : PrivateSessionBus(std::string()) {}

PrivateSessionBus::PrivateSessionBus(const std::string& listenAddress) {
  const std::string addressOption = "--address=" + listenAddress;
  int out[2];
  if (::pipe(out) != 0) return;
  daemon_ = ::fork();
  if (daemon_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    if (listenAddress.empty())
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1",
               static_cast<char*>(nullptr));
    else
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1",
               addressOption.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  if (daemon_ < 0) {
    ::close(out[0]);
    return;
  }
  FILE* in = ::fdopen(out[0], "r");
  char line[512] = {};
  if (std::fgets(line, sizeof line, in) != nullptr) address_ = line;
  std::fclose(in);
  while (!address_.empty() && address_.back() == '\n') address_.pop_back();
}

PrivateSessionBus::~PrivateSessionBus() {
  if (daemon_ > 0) {
    ::kill(daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
  }
}

}  // namespace quellon::testsupport
