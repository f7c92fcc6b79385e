/*
 * Tests STPrivilegedTask against a StandInPkexec whose mode decides whether the authorization
 * dialog runs the tool, is dismissed or is refused. Each test marks its thread as the main thread,
 * collects log lines through a sink and records termination notifications from the default center.
 * Launched tasks are then either pumped on the main queue until the status timer sees the exit,
 * which posts the notification and calls the handler, or waited on with waitUntilExit, which sets
 * only the status.
 */
#include "app/admin/STPrivilegedTask.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <regex>
#include <thread>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "tests/security/StandInPkexec.hpp"

using namespace app::admin;

namespace {

namespace dispatch = platform::dispatch;
namespace security = platform::security;
using platform::foundation::Notification;
using platform::foundation::NotificationCenter;
using quellon::testing::StandInPkexec;

class STPrivilegedTaskTest : public ::testing::Test {
 protected:
  // markMainThread comes first so that isMainThread() and the main-queue pump refer to this
  // thread. The sink locks the same mutex that logged() uses.
  void SetUp() override {
    dispatch::markMainThread();
    pkexec.install();
    STPrivilegedTask::setLogSink([this](std::string_view line) {
      std::lock_guard lock(logMutex);
      logLines.emplace_back(line);
    });
    observer = NotificationCenter::defaultCenter().addObserver(
        STPrivilegedTask::kDidTerminateNotification, std::nullopt,
        [this](const Notification& n) { notifications.push_back(n); });
  }

  // Both lambdas capture this, so they are detached here to stop later tests from writing into a
  // destroyed fixture.
  void TearDown() override {
    NotificationCenter::defaultCenter().removeObserver(observer);
    STPrivilegedTask::setLogSink(nullptr);
  }

  std::vector<std::string> logged() {
    std::lock_guard lock(logMutex);
    return logLines;
  }

  // Returns false if the task is still running once the Duration of 10 runs out, and the callers
  // assert on that result.
  static bool pumpUntilStopped(const std::shared_ptr<STPrivilegedTask>& task) {
    return dispatch::runMainQueueUntil([&] { return !task->isRunning(); }, dispatch::Duration(10));
  }

  StandInPkexec pkexec;
  std::mutex logMutex;
  std::vector<std::string> logLines;
  std::vector<Notification> notifications;
  platform::foundation::ObserverToken observer;
};

TEST_F(STPrivilegedTaskTest, StartsWithTheProcessWorkingDirectoryAndNothingRunning) {
  auto task = STPrivilegedTask::create();
  EXPECT_EQ(task->currentDirectoryPath(), std::filesystem::current_path().string());
  EXPECT_EQ(task->launchPath(), "");
  EXPECT_TRUE(task->arguments().empty());
  EXPECT_FALSE(task->isRunning());
  EXPECT_EQ(task->processIdentifier(), 0);
  EXPECT_EQ(task->terminationStatus(), 0);
  EXPECT_EQ(task->outputFileHandle(), nullptr);
  EXPECT_FALSE(task->terminationHandler());
}

// description() is baseDescription(), then the launch path, then each argument in single quotes
// (an empty argument appears as ''), then the working directory. baseDescription() is the class
// name and a lowercase hex address.
TEST_F(STPrivilegedTaskTest, DescriptionListsPathQuotedArgumentsAndWorkingDirectory) {
  struct Case {
    std::vector<std::string> arguments;
    std::string expectedTail;
  };
  const Case cases[] = {
      {{}, " /bin/sh (CWD:/)"},
      {{"a", "b"}, " /bin/sh 'a' 'b' (CWD:/)"},
      {{"two words", ""}, " /bin/sh 'two words' '' (CWD:/)"},
  };
  for (const auto& c : cases) {
    auto task = STPrivilegedTask::create("/bin/sh", c.arguments, "/");
    EXPECT_EQ(task->description(), task->baseDescription() + c.expectedTail);
    EXPECT_TRUE(
        std::regex_match(task->baseDescription(), std::regex("<STPrivilegedTask: 0x[0-9a-f]+>")))
        << task->baseDescription();
  }
}

// The script's output shows that the tool ran in the given directory. The pump must then see exit
// status 3, with the handler called on the main thread with this same task and one notification
// carrying the pid.
TEST_F(STPrivilegedTaskTest, TimerSeesTheExitPostsTheNotificationAndCallsTheHandler) {
  const std::string directory = pkexec.directory().string();
  auto task = STPrivilegedTask::create("/bin/sh", {"-c", "echo out; pwd; exit 3"}, directory);
  std::optional<bool> handlerOnMainThread;
  std::shared_ptr<STPrivilegedTask> handlerTask;
  task->setTerminationHandler([&](const std::shared_ptr<STPrivilegedTask>& t) {
    handlerOnMainThread = dispatch::isMainThread();
    handlerTask = t;
  });

  ASSERT_EQ(task->launch(), security::errAuthorizationSuccess);
  EXPECT_GT(task->processIdentifier(), 0);
  ASSERT_NE(task->outputFileHandle(), nullptr);
  auto output = task->outputFileHandle()->readDataToEndOfFile();
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(*output, "out\n" + directory + "\n");

  ASSERT_TRUE(pumpUntilStopped(task));
  EXPECT_EQ(task->terminationStatus(), 3);
  EXPECT_EQ(handlerOnMainThread, std::optional<bool>(true));
  EXPECT_EQ(handlerTask, task);
  ASSERT_EQ(notifications.size(), 1u);
  ASSERT_TRUE(notifications[0].object.has_value());
  EXPECT_EQ(notifications[0].object->integer(), task->processIdentifier());

  // The timer stopped with the exit: nothing more is posted.
  dispatch::pumpMainQueue(dispatch::Duration(0.2));
  EXPECT_EQ(notifications.size(), 1u);
}

// waitUntilExit stores the exit status, but the pump that follows shows that it triggers neither
// the handler nor the notification.
TEST_F(STPrivilegedTaskTest, WaitUntilExitSetsTheStatusWithoutNotificationOrHandler) {
  bool handlerCalled = false;
  auto task = STPrivilegedTask::create("/bin/sh", {"-c", "exit 3"});
  task->setTerminationHandler([&](const auto&) { handlerCalled = true; });
  ASSERT_EQ(task->launch(), security::errAuthorizationSuccess);
  task->waitUntilExit();
  EXPECT_FALSE(task->isRunning());
  EXPECT_EQ(task->terminationStatus(), 3);
  dispatch::pumpMainQueue(dispatch::Duration(0.2));
  EXPECT_FALSE(handlerCalled);
  EXPECT_TRUE(notifications.empty());

  // A tool ended by a signal does not read as a success.
  auto killed =
      STPrivilegedTask::launchedPrivilegedTaskWithLaunchPath("/bin/sh", {"-c", "kill -9 $$"});
  // The convenience constructor returns after the tool has ended, and a SIGKILL death reads as 128
  // + 9 = 137.
  EXPECT_EQ(killed->terminationStatus(), 128 + 9);
}

// A status check that comes while another thread waits in waitUntilExit (a
// timer tick already on its way) must leave the child to the waiter: it must
// neither reap it nor read a failed wait as the exit.
TEST_F(STPrivilegedTaskTest, StatusChecksDuringWaitUntilExitLeaveTheChildToTheWaiter) {
  bool handlerCalled = false;
  auto task = STPrivilegedTask::create("/bin/sh", {"-c", "sleep 0.3; exit 3"});
  task->setTerminationHandler([&](const auto&) { handlerCalled = true; });
  ASSERT_EQ(task->launch(), security::errAuthorizationSuccess);

  std::atomic<bool> waiting{false};
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    waiting = true;
    task->waitUntilExit();
    waited = true;
  });
  while (!waiting) std::this_thread::yield();
  while (!waited) task->checkTaskStatus();
  waiter.join();

  EXPECT_FALSE(task->isRunning());
  EXPECT_EQ(task->terminationStatus(), 3);
  EXPECT_FALSE(handlerCalled);
  EXPECT_TRUE(notifications.empty());
}

// "read x" keeps the shell alive until a newline arrives, so the second launch finds the task
// still running. It keeps the first pid and logs exactly one line.
TEST_F(STPrivilegedTaskTest, LaunchingARunningTaskLogsAndReturnsZero) {
  auto task = STPrivilegedTask::create("/bin/sh", {"-c", "read x"});
  ASSERT_EQ(task->launch(), security::errAuthorizationSuccess);
  const pid_t first = task->processIdentifier();
  EXPECT_EQ(task->launch(), security::errAuthorizationSuccess);
  EXPECT_EQ(task->processIdentifier(), first);
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_EQ(logged()[0], "Task already running: " + task->description());

  ASSERT_TRUE(task->outputFileHandle()->writeData("\n").ok());
  task->waitUntilExit();
  EXPECT_EQ(task->terminationStatus(), 0);

  // Once it has ended it can be launched again, with a new process and pipe.
  auto oldHandle = task->outputFileHandle();
  task->setArguments({"-c", "exit 5"});
  ASSERT_EQ(task->launch(), security::errAuthorizationSuccess);
  EXPECT_NE(task->outputFileHandle(), oldHandle);
  ASSERT_TRUE(pumpUntilStopped(task));
  EXPECT_EQ(task->terminationStatus(), 5);
}

// A dismissed dialog gives errAuthorizationCanceled and a refusal gives errAuthorizationDenied.
// Neither leaves a process or a handle, and waitUntilExit only logs that the task is not running.
TEST_F(STPrivilegedTaskTest, DismissedOrRefusedDialogLeavesTheTaskNotRunning) {
  struct Case {
    StandInPkexec::Mode mode;
    security::OSStatus expected;
  };
  for (const Case c : {Case{StandInPkexec::Mode::Dismiss, security::errAuthorizationCanceled},
                       Case{StandInPkexec::Mode::Refuse, security::errAuthorizationDenied}}) {
    pkexec.setMode(c.mode);
    auto task = STPrivilegedTask::create("/bin/sh", {"-c", "exit 0"});
    EXPECT_EQ(task->launch(), c.expected);
    EXPECT_FALSE(task->isRunning());
    EXPECT_EQ(task->outputFileHandle(), nullptr);
    task->waitUntilExit();
    ASSERT_FALSE(logged().empty());
    EXPECT_EQ(logged().back(), "Task " + task->baseDescription() + " is not running");
  }
  EXPECT_EQ(security::errAuthorizationCanceled, -60006);
}

// With pkexec removed, both launch paths return -70001, each logs the same line, and the tool
// never runs, as the missing file named started shows.
TEST_F(STPrivilegedTaskTest, WithoutPkexecBothLaunchesReportTheFunctionUnavailable) {
  pkexec.uninstall();
  EXPECT_FALSE(STPrivilegedTask::authorizationFunctionAvailable());
  auto task =
      STPrivilegedTask::create("/bin/sh", {"-c", "touch started"}, pkexec.directory().string());
  EXPECT_EQ(task->launch(), -70001);

  security::AuthorizationRef authorization;
  ASSERT_EQ(security::AuthorizationCreate(nullptr, 0, &authorization), 0);
  EXPECT_EQ(task->launchWithAuthorization(authorization), -70001);
  EXPECT_FALSE(task->isRunning());
  EXPECT_FALSE(std::filesystem::exists(pkexec.directory() / "started"));
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line, "AuthorizationExecuteWithPrivileges() function not available on this system");
  }
}

TEST_F(STPrivilegedTaskTest, ANoArgumentTaskRunsTheToolAlone) {
  auto task = STPrivilegedTask::launchedPrivilegedTaskWithLaunchPath("/bin/true");
  EXPECT_FALSE(task->isRunning());
  EXPECT_EQ(task->terminationStatus(), 0);
  const auto seen = pkexec.lastArguments();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "/bin/true");  // nothing after the tool
}

// Under its own action the tool is pkexec's only argument, and launch() succeeds in every mode.
// The dialog's outcome appears only as the exit status.
TEST_F(STPrivilegedTaskTest, UnderItsOwnActionTheToolIsPkexecsProgramAndTheAnswerItsStatus) {
  struct Case {
    StandInPkexec::Mode mode;
    int status;
  };
  for (const Case c : {Case{StandInPkexec::Mode::Run, 0},
                       Case{StandInPkexec::Mode::Dismiss, security::kPkexecDismissedStatus},
                       Case{StandInPkexec::Mode::Refuse, security::kPkexecNotAuthorizedStatus}}) {
    pkexec.setMode(c.mode);
    auto task = STPrivilegedTask::create("/bin/true");
    task->setRunsUnderOwnPolkitAction(true);
    ASSERT_EQ(task->launch(), security::errAuthorizationSuccess);
    ASSERT_TRUE(pumpUntilStopped(task));
    EXPECT_EQ(task->terminationStatus(), c.status);
    EXPECT_EQ(pkexec.lastArguments(), std::vector<std::string>{"/bin/true"});
  }
}

TEST_F(STPrivilegedTaskTest, AMissingToolFailsTheLaunch) {
  auto task = STPrivilegedTask::create("/nonexistent/uninstall.sh");
  EXPECT_EQ(task->launch(), security::errAuthorizationToolExecuteFailure);
  EXPECT_FALSE(task->isRunning());
}

}  // namespace
