/*
 * Launches one tool with administrator rights through the platform security layer and then follows
 * the child process until it exits. `launch` builds an authorization for the execute right on the
 * launch path and passes it to `launchWithAuthorization`. That method starts the process and,
 * under `mutex_`, records the running flag, the pid, the output pipe and a fresh Timer.
 * `scheduleTick` then calls `checkTaskStatus` on the main queue every `kCheckStatusInterval`. That
 * check reaps the child without blocking, stores the status, posts the notification and calls the
 * handler. `waitUntilExit` invalidates the Timer first and reaps the child itself, blocking, so
 * only one of the two paths collects the exit. Log lines go through one process-wide sink with its
 * own mutex.
 */
#include "app/admin/STPrivilegedTask.hpp"

#include <sys/wait.h>
#include <syslog.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"

namespace app::admin {

namespace security = platform::security;
namespace dispatch = platform::dispatch;

// The repeating check of a running task; invalidated when the exit is seen,
// when waitUntilExit takes over, or when a new launch replaces it.
struct STPrivilegedTask::Timer {
  // Atomic because the tick on the main queue reads it without holding the task's `mutex_`, while
  // other threads clear it under that lock.
  std::atomic<bool> valid{true};
  void invalidate() { valid = false; }
};

namespace {

std::mutex logSinkMutex;
// A function-local static, so the sink exists on first use from any thread; it is read or replaced
// only while `logSinkMutex` is held.
STPrivilegedTask::LogSink& logSinkSlot() {
  static STPrivilegedTask::LogSink sink;
  return sink;
}

void defaultLog(std::string_view line) {
  // Copied into a `std::string` because a `string_view` need not end in NUL, and both calls below
  // need a terminated `%s` argument. Passing the line as an argument, not as the format, keeps any
  // `%` in it literal.
  const std::string text(line);
  ::syslog(LOG_NOTICE, "%s", text.c_str());
  std::fprintf(stderr, "%s\n", text.c_str());
}

// Runs the task's status check on the main queue every interval while the
// timer is valid. The timer keeps the task alive while it runs.
void scheduleTick(const std::shared_ptr<STPrivilegedTask::Timer>& timer,
                  const std::shared_ptr<STPrivilegedTask>& task) {
  // A chain of one-shot delayed calls rather than a repeating timer. Each call schedules the next,
  // and the lambda's copy of `task` keeps the task alive until the chain ends. With 0.05 s, a
  // running task is checked about 20 times a second.
  dispatch::after(dispatch::Duration(STPrivilegedTask::kCheckStatusInterval), dispatch::mainQueue(),
                  [timer, task] {
                    if (!timer->valid) return;
                    task->checkTaskStatus();
                    // Checked again after the call because `checkTaskStatus` invalidates the timer
                    // when it sees the exit, and that must end the chain.
                    if (timer->valid) scheduleTick(timer, task);
                  });
}

}  // namespace

STPrivilegedTask::STPrivilegedTask() {
  std::error_code error;
  // The `error_code` overload does not throw; if the working directory cannot be read, the path
  // starts out empty.
  currentDirectoryPath_ = std::filesystem::current_path(error).string();
}

std::shared_ptr<STPrivilegedTask> STPrivilegedTask::create() {
  // The constructor is private, so this is the only way to build a task, and it always comes out
  // owned by a `shared_ptr`. `launchWithAuthorization` depends on that through `shared_from_this`.
  return std::shared_ptr<STPrivilegedTask>(new STPrivilegedTask());
}

std::shared_ptr<STPrivilegedTask> STPrivilegedTask::create(std::string launchPath) {
  auto task = create();
  task->setLaunchPath(std::move(launchPath));
  return task;
}

std::shared_ptr<STPrivilegedTask> STPrivilegedTask::create(std::string launchPath,
                                                           std::vector<std::string> arguments) {
  auto task = create(std::move(launchPath));
  task->setArguments(std::move(arguments));
  return task;
}

std::shared_ptr<STPrivilegedTask> STPrivilegedTask::create(std::string launchPath,
                                                           std::vector<std::string> arguments,
                                                           std::string currentDirectory) {
  // Each overload builds on the one with one parameter fewer, so all of them share the same
  // defaults from the constructor.
  auto task = create(std::move(launchPath), std::move(arguments));
  task->setCurrentDirectoryPath(std::move(currentDirectory));
  return task;
}

std::shared_ptr<STPrivilegedTask> STPrivilegedTask::launchedPrivilegedTaskWithLaunchPath(
    std::string launchPath) {
  auto task = create(std::move(launchPath));
  (void)task->launch();
  // When the launch failed, `isRunning_` is still false, so this call only logs that the task is
  // not running and returns at once.
  task->waitUntilExit();
  return task;
}

std::shared_ptr<STPrivilegedTask> STPrivilegedTask::launchedPrivilegedTaskWithLaunchPath(
    std::string launchPath, std::vector<std::string> arguments) {
  auto task = create(std::move(launchPath), std::move(arguments));
  (void)task->launch();
  task->waitUntilExit();
  return task;
}

std::shared_ptr<STPrivilegedTask> STPrivilegedTask::launchedPrivilegedTaskWithLaunchPath(
    std::string launchPath, std::vector<std::string> arguments, std::string currentDirectory) {
  auto task = create(std::move(launchPath), std::move(arguments), std::move(currentDirectory));
  (void)task->launch();
  task->waitUntilExit();
  return task;
}

std::shared_ptr<STPrivilegedTask> STPrivilegedTask::launchedPrivilegedTaskWithLaunchPath(
    std::string launchPath, std::vector<std::string> arguments, std::string currentDirectory,
    const security::AuthorizationRef& authorization) {
  auto task = create(std::move(launchPath), std::move(arguments), std::move(currentDirectory));
  (void)task->launchWithAuthorization(authorization);
  task->waitUntilExit();
  return task;
}

bool STPrivilegedTask::authorizationFunctionAvailable() {
  return security::executeWithPrivilegesAvailable();
}

void STPrivilegedTask::setLogSink(LogSink sink) {
  std::lock_guard lock(logSinkMutex);
  logSinkSlot() = std::move(sink);
}

// The sink is copied under the lock and called after the lock is released. A sink that logs, or
// that calls `setLogSink`, therefore cannot deadlock on the non-recursive mutex.
void STPrivilegedTask::log(const std::string& line) const {
  LogSink sink;
  {
    std::lock_guard lock(logSinkMutex);
    sink = logSinkSlot();
  }
  if (sink) {
    sink(line);
  } else {
    defaultLog(line);
  }
}

STPrivilegedTask::OSStatus STPrivilegedTask::launch() {
  // A second launch while running is a logged no-op that reports success, not an error.
  if (isRunning()) {
    log("Task already running: " + description());
    return security::errAuthorizationSuccess;
  }
  if (!authorizationFunctionAvailable()) {
    log("AuthorizationExecuteWithPrivileges() function not available on this system");
    return errAuthorizationFnNoLongerExists;
  }

  const security::AuthorizationRights rights{
      {security::kAuthorizationRightExecute, launchPath(), 0}};
  security::AuthorizationRef authorization;
  // Creates an authorization that holds no rights yet. The rights are requested separately below,
  // with the flags that let the user be prompted.
  OSStatus status =
      security::AuthorizationCreate(nullptr, security::kAuthorizationFlagDefaults, &authorization);
  if (status != security::errAuthorizationSuccess) return status;

  constexpr security::AuthorizationFlags flags = security::kAuthorizationFlagInteractionAllowed |
                                                 security::kAuthorizationFlagExtendRights |
                                                 security::kAuthorizationFlagPreAuthorize;
  status = security::AuthorizationCopyRights(authorization, rights, flags);
  // The status is returned unchanged, so a dismissed dialog reaches the caller as
  // `errAuthorizationCanceled`. The reference is freed first on this path too.
  if (status != security::errAuthorizationSuccess) {
    (void)security::AuthorizationFree(authorization, security::kAuthorizationFlagDefaults);
    return status;
  }

  status = launchWithAuthorization(authorization);
  (void)security::AuthorizationFree(authorization, security::kAuthorizationFlagDefaults);
  return status;
}

STPrivilegedTask::OSStatus STPrivilegedTask::launchWithAuthorization(
    const security::AuthorizationRef& authorization) {
  // Repeats `launch`'s guards because this method can also be called directly with an
  // authorization the caller already holds.
  if (isRunning()) {
    log("Task already running: " + description());
    return security::errAuthorizationSuccess;
  }
  if (!authorizationFunctionAvailable()) {
    log("AuthorizationExecuteWithPrivileges() function not available on this system");
    return errAuthorizationFnNoLongerExists;
  }

  // The working directory is handed to the launch itself rather than set
  // process-wide around it, so other threads never see it change.
  security::PrivilegedProcess process;
  const OSStatus status = security::AuthorizationExecuteWithPrivileges(
      authorization, launchPath(),
      runsUnderOwnPolkitAction() ? security::kAuthorizationFlagOwnPolkitAction
                                 : security::kAuthorizationFlagDefaults,
      arguments(), currentDirectoryPath(), &process);
  // A failed start changes no state: the task stays not running, with its old pid and timer.
  if (status != security::errAuthorizationSuccess) return status;

  auto timer = std::make_shared<Timer>();
  {
    // The flag, pid, pipe and timer are set in one locked block, so `checkTaskStatus` never sees
    // the task running with an earlier launch's pid or timer. Invalidating the old timer ends that
    // launch's tick chain at its next check.
    std::lock_guard lock(mutex_);
    isRunning_ = true;
    outputFileHandle_ = process.communicationsPipe;
    processIdentifier_ = process.processIdentifier;
    if (checkStatusTimer_) checkStatusTimer_->invalidate();
    checkStatusTimer_ = timer;
  }
  // Scheduled after the lock is released; the first check runs one interval later, on the main
  // queue.
  scheduleTick(timer, shared_from_this());
  return status;
}

void STPrivilegedTask::terminate() {}

// Examples: a tool that calls `exit(3)` gives 3; one killed by signal 9 gives 128 + 9 = 137; a
// failed `waitpid` gives -1; a status that is neither an exit nor a signal also gives -1.
int STPrivilegedTask::statusFromWait(pid_t result, int waitStatus) {
  if (result < 0) return -1;
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  // A tool killed by a signal must not read as a success (exit code 0).
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

void STPrivilegedTask::checkTaskStatus() {
  // The handler and pid are copied under the lock. The notification and the handler run after it
  // is released, so a handler can call this task's getters without deadlocking on `mutex_`.
  TerminationHandler handler;
  pid_t pid = 0;
  {
    std::lock_guard lock(mutex_);
    if (!isRunning_) return;
    // Once waitUntilExit has stopped the timer the child is its to reap: a
    // tick already on its way must neither take the exit from it nor read
    // the failed wait that would follow as the exit.
    if (!checkStatusTimer_ || !checkStatusTimer_->valid) return;
    int waitStatus = 0;
    pid_t result = 0;
    // Retries when a signal interrupts the wait. With `WNOHANG`, a result of 0 means the child
    // still runs; the timer stays valid and the next tick looks again.
    do {
      result = ::waitpid(processIdentifier_, &waitStatus, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return;  // still running
    // Any other result ends the task, including a failed wait, which `statusFromWait` turns into
    // -1.
    isRunning_ = false;
    terminationStatus_ = statusFromWait(result, waitStatus);
    if (checkStatusTimer_) checkStatusTimer_->invalidate();
    handler = terminationHandler_;
    pid = processIdentifier_;
  }
  // Runs on the main queue, because ticks are scheduled there; the notification's object is the
  // pid as a `long long`.
  platform::foundation::NotificationCenter::defaultCenter().post(
      kDidTerminateNotification, platform::plist::Value(static_cast<long long>(pid)));
  if (handler) handler(shared_from_this());
}

void STPrivilegedTask::waitUntilExit() {
  pid_t pid = 0;
  {
    std::lock_guard lock(mutex_);
    if (!isRunning_) {
      pid = -1;
    } else {
      // Stopping the timer under the lock keeps ticks from reaping the child. The blocking
      // `waitpid` then runs outside the lock, so getters on other threads do not wait for the tool
      // to exit.
      if (checkStatusTimer_) checkStatusTimer_->invalidate();
      pid = processIdentifier_;
    }
  }
  if (pid < 0) {
    log("Task " + baseDescription() + " is not running");
    return;
  }
  int waitStatus = 0;
  pid_t result = 0;
  do {
    result = ::waitpid(pid, &waitStatus, 0);
  } while (result < 0 && errno == EINTR);
  std::lock_guard lock(mutex_);
  // A status check already running on the main queue may have seen the exit
  // first; it has then set the status.
  if (isRunning_ && processIdentifier_ == pid) {
    isRunning_ = false;
    terminationStatus_ = statusFromWait(result, waitStatus);
  }
}

std::string STPrivilegedTask::baseDescription() const {
  char text[64];
  // 64 bytes holds the prefix and a pointer; `snprintf` would cut a longer text rather than
  // overrun. The address tells tasks apart.
  std::snprintf(text, sizeof text, "<STPrivilegedTask: %p>", static_cast<const void*>(this));
  return text;
}

std::string STPrivilegedTask::description() const {
  // Reads the fields directly under one lock instead of through the getters, which would try to
  // lock the non-recursive `mutex_` again. `baseDescription` takes no lock, so calling it here is
  // fine. Arguments are wrapped in single quotes without escaping.
  std::lock_guard lock(mutex_);
  std::string text = baseDescription() + " " + launchPath_;
  for (const auto& argument : arguments_) text += " '" + argument + "'";
  text += " (CWD:" + currentDirectoryPath_ + ")";
  return text;
}

std::vector<std::string> STPrivilegedTask::arguments() const {
  // Like every getter below, this returns a copy taken under `mutex_`, so the caller gets one
  // consistent value even while other threads set it.
  std::lock_guard lock(mutex_);
  return arguments_;
}

void STPrivilegedTask::setArguments(std::vector<std::string> arguments) {
  std::lock_guard lock(mutex_);
  arguments_ = std::move(arguments);
}

std::string STPrivilegedTask::currentDirectoryPath() const {
  std::lock_guard lock(mutex_);
  return currentDirectoryPath_;
}

void STPrivilegedTask::setCurrentDirectoryPath(std::string path) {
  std::lock_guard lock(mutex_);
  currentDirectoryPath_ = std::move(path);
}

std::string STPrivilegedTask::launchPath() const {
  std::lock_guard lock(mutex_);
  return launchPath_;
}

void STPrivilegedTask::setLaunchPath(std::string path) {
  std::lock_guard lock(mutex_);
  launchPath_ = std::move(path);
}

bool STPrivilegedTask::runsUnderOwnPolkitAction() const {
  std::lock_guard lock(mutex_);
  return ownPolkitAction_;
}

void STPrivilegedTask::setRunsUnderOwnPolkitAction(bool own) {
  std::lock_guard lock(mutex_);
  ownPolkitAction_ = own;
}

std::shared_ptr<security::FileHandle> STPrivilegedTask::outputFileHandle() const {
  std::lock_guard lock(mutex_);
  // The same shared handle that `launchWithAuthorization` took from the started process; it is
  // empty before the first successful launch.
  return outputFileHandle_;
}

bool STPrivilegedTask::isRunning() const {
  std::lock_guard lock(mutex_);
  return isRunning_;
}

pid_t STPrivilegedTask::processIdentifier() const {
  std::lock_guard lock(mutex_);
  return processIdentifier_;
}

int STPrivilegedTask::terminationStatus() const {
  std::lock_guard lock(mutex_);
  return terminationStatus_;
}

STPrivilegedTask::TerminationHandler STPrivilegedTask::terminationHandler() const {
  std::lock_guard lock(mutex_);
  return terminationHandler_;
}

void STPrivilegedTask::setTerminationHandler(TerminationHandler handler) {
  std::lock_guard lock(mutex_);
  terminationHandler_ = std::move(handler);
}

}  // namespace app::admin
