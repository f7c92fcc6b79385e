// Who the helper thinks its caller is, on its private bus: the user the bus
// daemon recorded when the caller connected, even after the process that
// connected has gone and a root process has taken its process id.
#include <fcntl.h>
#include <grp.h>
#include <linux/sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/xpc/BusNames.hpp"
#include "quellon/HelperTestPaths.hpp"
#include "shared/HelperToolProtocol.hpp"
#include "tests/helper/RawBusClient.hpp"
#include "tests/support/HelperTestBus.hpp"
#include "tests/support/SystemStack.hpp"

namespace helper::systemtest {
namespace {

namespace fs = std::filesystem;
using quellon::testsupport::HelperTestBus;

constexpr uid_t kNobody = 65534;

std::string uidOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Uid:", 0) == 0) return line;
  return "";
}

[[noreturn]] void waitToBeKilled() {
  for (;;) ::pause();
}

// A root process with the given process id (which must be free): clone3
// with set_tid, or else forking until the id comes round. -1 when neither
// gets it.
pid_t takePid(pid_t wanted) {
  clone_args args{};
  args.exit_signal = SIGCHLD;
  args.set_tid = reinterpret_cast<std::uintptr_t>(&wanted);
  args.set_tid_size = 1;
  const long made = ::syscall(SYS_clone3, &args, sizeof args);
  if (made == 0) waitToBeKilled();
  if (made == wanted) return wanted;
  for (int attempt = 0; attempt < 70000; ++attempt) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::getpid() == wanted) waitToBeKilled();
      ::_exit(0);
    }
    if (child < 0) return -1;
    if (child == wanted) return child;
    ::waitpid(child, nullptr, 0);
  }
  return -1;
}

// Reads the whole pipe (until every writer closed it) or until the timeout.
std::string readAll(int fd, int timeoutMs) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) break;
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

class CallerIdentityOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = HelperTestBus::start();
    QUELLON_REQUIRE_SETUP(started.ok(), started.ok() ? "" : started.error().message);
    bus = std::move(started).value();
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  void TearDown() override {
    if (taker > 0) {
      ::kill(taker, SIGKILL);
      ::waitpid(taker, nullptr, 0);
    }
    // The caller's child, handed to this process when its parent left.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    bus.reset();
  }

  std::unique_ptr<HelperTestBus> bus;
  pid_t taker = -1;
};

TEST_F(CallerIdentityOnBus, ACallerWhosePidARootProcessTookIsStillServedAsTheUserItWas) {
  const std::string service = shared::kHelperToolMachServiceName;
  const std::string path = platform::xpc::objectPathForService(service);
  const std::string interface =
      platform::xpc::interfaceNameFor(service, shared::helperToolInterface()->protocolName());
  const fs::path link =
      fs::path(quellon::helper_test::kLinkRoot) / ("reused-pid-" + std::to_string(::getpid()));
  fs::create_directories(link.parent_path());
  fs::remove(link);

  // Everything the children send is encoded before they exist.
  const std::string helloCall = encodeMethodCall(
      {1, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", {}});
  const std::string linkCall = encodeMethodCall({2,
                                                 service,
                                                 path,
                                                 interface,
                                                 "AddLinkPathForDiskPath",
                                                 {link.string(), "/dev/null"},
                                                 /*noReplyExpected=*/true});
  const std::string versionCall =
      encodeMethodCall({3, service, path, interface, "GetVersionWithReply", {}});
  const std::string address = bus->address();

  int ready[2], go[2], result[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(result, O_CLOEXEC), 0);

  // The caller: connects as nobody, hands its connection to a child of its
  // own and leaves. The child (also nobody) calls only when told to.
  const pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    ::close(ready[0]);
    ::close(go[1]);
    ::close(result[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(10);
    auto fd = connectAndAuthenticate(address);
    if (!fd.ok()) ::_exit(11);
    if (!writeAll(*fd, helloCall)) ::_exit(12);
    auto name = readReplyTo(*fd, 1, 10000);
    if (!name || name->type != 2) ::_exit(13);
    const pid_t child = ::fork();
    if (child < 0) ::_exit(14);
    if (child == 0) {
      ::close(ready[1]);  // the test reads it to its end
      char token;
      if (::read(go[0], &token, 1) != 1) ::_exit(20);
      std::string said = "no reply";
      if (writeAll(*fd, linkCall) && writeAll(*fd, versionCall)) {
        if (auto reply = readReplyTo(*fd, 3, 90000)) {
          said = reply->type == 2 ? "served version " + reply->firstString
                                  : "error " + reply->errorName + " " + reply->firstString;
        }
      }
      (void)writeAll(result[1], said);
      ::_exit(0);
    }
    (void)writeAll(ready[1], name->firstString);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(go[0]);
  ::close(result[1]);
  const std::string uniqueName = readAll(ready[0], 20000);
  ::close(ready[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(caller, &status, 0), caller);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the caller could not connect: status " << status;
  ASSERT_FALSE(uniqueName.empty());

  // The caller's process id now belongs to a root process.
  taker = takePid(caller);
  QUELLON_REQUIRE_SETUP(taker == caller,
                        "cannot give process id " + std::to_string(caller) + " to a new process");
  ASSERT_NE(uidOf(taker).find("\t0\t"), std::string::npos) << uidOf(taker);

  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  const std::string said = readAll(result[0], 120000);
  ::close(result[0]);

  EXPECT_EQ(said.rfind("error org.freedesktop.DBus.Error.AccessDenied", 0), 0)
      << uniqueName << ": " << said;
  EXPECT_NE(said.find("uid 65534"), std::string::npos) << said;
  EXPECT_FALSE(fs::is_symlink(link)) << "the helper made a link for the caller";
  fs::remove(link);
}

}  // namespace
}  // namespace helper::systemtest
