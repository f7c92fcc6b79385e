/*
 * Runs one dbus-daemon child per object and reads the bus address it prints into a pipe. The three
 * constructors differ only in the options they pass to start. The destructor stops the child and
 * removes any generated configuration. When a step fails, address stays empty, which a test can
 * check.
 */
#include "tests/support/PrivateSessionBus.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace quellon::testsupport {

PrivateSessionBus::PrivateSessionBus() : PrivateSessionBus(std::string()) {}

PrivateSessionBus::PrivateSessionBus(const std::string& listenAddress) {
  if (listenAddress.empty())
    start({"--session"});
  else
    start({"--session", "--address=" + listenAddress});
}

PrivateSessionBus::PrivateSessionBus(const Limits& limits) {
  char folder[] = "/tmp/quellon-bus-config-XXXXXX";
  // On failure no daemon is started, so address stays empty and the destructor has nothing to
  // remove.
  if (::mkdtemp(folder) == nullptr) return;
  configFolder_ = folder;
  const std::string config = configFolder_ + "/bus.conf";
  {
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <include>/usr/share/dbus-1/session.conf</include>\n";
    for (const auto& limit : limits)
      out << "  <limit name=\"" << limit.name << "\">" << limit.value << "</limit>\n";
    out << "</busconfig>\n";
    // A failed write starts no daemon. The folder is already recorded, so the destructor still
    // removes bus.conf and the folder.
    if (!out) return;
  }
  start({"--config-file=" + config});
}

void PrivateSessionBus::start(const std::vector<std::string>& options) {
  std::vector<std::string> arguments{"dbus-daemon", "--nofork", "--print-address=1"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // argv is built before fork so that the child only calls dup2, close, execvp and _exit.
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return;
  daemon_ = ::fork();
  if (daemon_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::execvp("dbus-daemon", argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  if (daemon_ < 0) {
    ::close(out[0]);
    return;
  }
  // The parent has closed its write end. If the daemon exits without printing, fgets therefore
  // sees end of file instead of blocking.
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
  if (!configFolder_.empty()) {
    ::unlink((configFolder_ + "/bus.conf").c_str());
    ::rmdir(configFolder_.c_str());
  }
}

}  // namespace quellon::testsupport
