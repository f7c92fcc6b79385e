// The activated helper under load from a user who is not root, on its
// private bus: a flood of large calls leaves its threads and memory near
// where they were and holds up no root caller; and the helper leaves once it
// has had no caller for its idle period, to be started again by the next
// call.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Task.hpp"
#include "platform/xpc/Connection.hpp"
#include "quellon/HelperTestPaths.hpp"
#include "shared/HelperToolProtocol.hpp"
#include "tests/helper/Delivery.hpp"
#include "tests/support/EnvironmentGuard.hpp"
#include "tests/support/HelperTestBus.hpp"
#include "tests/support/StagedCopy.hpp"
#include "tests/support/SystemStack.hpp"

namespace helper::systemtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quellon::testsupport::HelperTestBus;
using shared::HelperToolProtocol;

std::size_t threadsOf(pid_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end;
       !ec && it != end; it.increment(ec))
    ++n;
  return n;
}

// VmRSS in kibibytes.
std::size_t residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

// Ended: no process, or one that nobody has reaped yet.
bool ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::ostringstream read;
  read << in.rdbuf();
  const std::string text = read.str();
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

class HelperUnderLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sanitiser build keeps freed memory in a quarantine (256 MiB) to
    // catch late uses; the helper this bus starts gets none, so that its
    // resident memory shows what the helper itself holds.
    const char* options = std::getenv("ASAN_OPTIONS");
    environment.set("ASAN_OPTIONS", std::string(options ? options : "") +
                                        ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    auto started = HelperTestBus::start();
    QUELLON_REQUIRE_SETUP(started.ok(), started.ok() ? "" : started.error().message);
    bus = std::move(started).value();
  }
  void TearDown() override {
    connection.reset();
    bus.reset();
  }

  std::shared_ptr<HelperToolProtocol> connect() {
    if (connection) connection->invalidate();
    connection = platform::xpc::Connection::create(shared::kHelperToolMachServiceName,
                                                   platform::xpc::Connection::kPrivileged);
    connection->setRemoteObjectInterface(shared::helperToolInterface());
    connection->resume();
    return connection->remoteObjectProxyWithErrorHandler<HelperToolProtocol>(
        [this](const platform::Error& e) { errors.deliver(e); });
  }

  // The version as root asks it, within `limit`; none when no answer came.
  std::optional<std::string> version(HelperToolProtocol& helper, std::chrono::milliseconds limit) {
    auto reply = std::make_shared<Delivery<std::optional<std::string>>>();
    helper.getVersionWithReply([reply](std::optional<std::string> v) { reply->deliver(v); });
    auto got = reply->wait(limit);
    return got ? *got : std::nullopt;
  }

  quellon::testsupport::EnvironmentGuard environment;
  std::unique_ptr<HelperTestBus> bus;
  platform::xpc::ConnectionPtr connection;
  Delivery<platform::Error> errors;
};

TEST_F(HelperUnderLoad, AFloodOfLargeCallsFromAnotherUserHoldsUpNoRootCallerAndLeavesNoTrace) {
  auto helper = connect();
  ASSERT_TRUE(version(*helper, 30s));
  const auto pid = bus->helperPid();
  ASSERT_TRUE(pid);
  std::this_thread::sleep_for(500ms);
  const std::size_t baseThreads = threadsOf(*pid);
  const std::size_t baseKiB = residentKiB(*pid);

  // Five users' processes (all nobody), ten connections each, three calls of
  // 1 to 4 MiB on each connection.
  constexpr int kProcesses = 5, kConnections = 10, kCalls = 3;
  // nobody runs a copy it can reach, wherever the build tree lies.
  auto staged = quellon::testsupport::stageFor(QUELLON_TEST_FLOOD_CLIENT, {65534, 65534, {}});
  ASSERT_TRUE(staged.ok()) << staged.error().message;
  const std::string floodClient = (*staged)->path().string();
  std::vector<std::future<platform::Result<platform::foundation::TaskOutput>>> flood;
  for (int i = 0; i < kProcesses; ++i)
    flood.push_back(std::async(std::launch::async, [this, &floodClient] {
      platform::foundation::Task task;
      task.executablePath = "/usr/bin/setpriv";
      task.currentDirectory = "/";
      task.arguments = {"--reuid=65534",
                        "--regid=65534",
                        "--clear-groups",
                        "--",
                        floodClient,
                        bus->address(),
                        std::to_string(kConnections),
                        std::to_string(kCalls)};
      task.outputMode = platform::foundation::OutputMode::Merged;
      return task.run();
    }));
  std::size_t peakThreads = baseThreads, peakKiB = baseKiB;
  int asked = 0, late = 0;
  auto floodRuns = [&] {
    for (auto& f : flood)
      if (f.wait_for(0ms) != std::future_status::ready) return true;
    return false;
  };
  while (floodRuns()) {
    const auto start = std::chrono::steady_clock::now();
    ++asked;
    ASSERT_TRUE(version(*helper, 5s)) << "root's call " << asked << " got no answer in 5 s";
    if (std::chrono::steady_clock::now() - start > 2s) ++late;
    peakThreads = std::max(peakThreads, threadsOf(*pid));
    peakKiB = std::max(peakKiB, residentKiB(*pid));
    std::this_thread::sleep_for(100ms);
  }
  for (auto& f : flood) {
    auto ran = f.get();
    ASSERT_TRUE(ran.ok()) << ran.error().message;
    EXPECT_EQ(ran->terminationStatus, 0) << ran->standardOutput;
    // Every large call is refused as too large, none as a refusal of the
    // caller, and none is left unanswered.
    EXPECT_NE(ran->standardOutput.find("org.freedesktop.DBus.Error.InvalidArgs " +
                                       std::to_string(kConnections * kCalls)),
              std::string::npos)
        << ran->standardOutput;
  }
  EXPECT_EQ(late, 0) << "of " << asked << " calls during the flood";
  EXPECT_EQ(errors.count(), 0);

  // Within seconds the threads are back and the memory is near its baseline.
  EXPECT_TRUE(eventually([&] { return threadsOf(*pid) <= baseThreads; }, 5s))
      << threadsOf(*pid) << " threads; " << baseThreads << " before, " << peakThreads
      << " at most during the flood";
  constexpr std::size_t kSlackKiB = 64 * 1024;
  EXPECT_TRUE(eventually([&] { return residentKiB(*pid) <= baseKiB + kSlackKiB; }, 5s))
      << residentKiB(*pid) << " KiB resident; " << baseKiB << " before, " << peakKiB
      << " at most during the flood";
  ASSERT_EQ(bus->helperPid(), pid) << "the helper was restarted during the flood";
}

TEST_F(HelperUnderLoad, TheHelperLeavesAfterItsIdlePeriodAndTheNextCallStartsItAgain) {
  auto helper = connect();
  ASSERT_TRUE(version(*helper, 30s));
  const auto first = bus->helperPid();
  ASSERT_TRUE(first);
  const auto idle = std::chrono::seconds(quellon::helper_test::kIdleExitSeconds);
  // A caller that is still connected keeps it.
  std::this_thread::sleep_for(idle + 2s);
  EXPECT_EQ(bus->helperPid(), first) << "left while a caller was connected";
  connection->invalidate();
  connection.reset();
  const auto left = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return ended(*first); }, idle + 10s))
      << "still there " << quellon::helper_test::kIdleExitSeconds + 10
      << " s after its last caller";
  EXPECT_GE(std::chrono::steady_clock::now() - left, idle - 1s);
  helper = connect();
  ASSERT_TRUE(version(*helper, 30s));
  const auto second = bus->helperPid();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(errors.count(), 0);
}

}  // namespace
}  // namespace helper::systemtest
