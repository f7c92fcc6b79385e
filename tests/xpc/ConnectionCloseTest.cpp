// A client that is refused and leaves at once must leave nothing behind:
// its bus link is released before the connection is gone, not on some
// queue that the exiting process may never run. Under the sanitiser build a
// link left behind is reported as a leak and turns the exit status into 1.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "platform/xpc/BusNames.hpp"
#include "tests/support/LoopImage.hpp"

namespace {

using quellon::testsupport::runProgram;

// An unprivileged private bus where nobody owns the helper's name.
class PrivateBus : public testing::Test {
 protected:
  void SetUp() override {
    auto printed = runProgram(
        "dbus-daemon", {"--session", "--fork", "--print-address=1", "--print-pid=1", "--nosyslog"});
    ASSERT_TRUE(printed.ok()) << printed.error().message;
    std::istringstream lines(*printed);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find(':') != std::string::npos) {
        address_ = line;
      } else if (!line.empty()) {
        daemon_ = static_cast<pid_t>(std::stol(line));
      }
    }
    ASSERT_FALSE(address_.empty()) << *printed;
    ASSERT_GT(daemon_, 0) << *printed;
  }
  void TearDown() override {
    if (daemon_ > 0) ::kill(daemon_, SIGTERM);
  }

  struct Run {
    int status = -1;
    std::string output;
  };

  // Runs the client on the private bus; its standard output and error.
  Run runClient() const {
    const std::string command = std::string(platform::xpc::kBusAddressVariable) + "='" + address_ +
                                "' " QUELLON_TEST_REFUSED_CLIENT " 2>&1";
    Run run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
    const int wait = ::pclose(pipe);
    run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    return run;
  }

  std::string address_;
  pid_t daemon_ = -1;
};

// The leak showed in about one run of thirty-five; a hundred runs find it
// nearly always.
TEST_F(PrivateBus, ARefusedClientThatLeavesAtOnceLeavesNothingBehind) {
  for (int round = 1; round <= 100; ++round) {
    const Run run = runClient();
    ASSERT_NE(run.output.find("error"), std::string::npos) << "round " << round << ":\n"
                                                           << run.output;
    ASSERT_EQ(run.output.find("LeakSanitizer"), std::string::npos) << "round " << round << ":\n"
                                                                   << run.output;
    ASSERT_EQ(run.status, 3) << "round " << round << ":\n" << run.output;
  }
}

}  // namespace
