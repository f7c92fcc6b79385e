// Runs one command-line tool with administrator rights after the user has
// authorised it, and watches it until it exits. Shaped like the ordinary task
// class: launch path, arguments, working directory, running flag, process
// identifier, termination status, output handle and termination handler.
// Authorisation and the start as root go through platform/security (polkit's
// pkexec); without pkexec the task reports errAuthorizationFnNoLongerExists.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/security/Authorization.hpp"

namespace app::admin {

class STPrivilegedTask : public std::enable_shared_from_this<STPrivilegedTask> {
 public:
  using OSStatus = platform::security::OSStatus;
  using TerminationHandler = std::function<void(const std::shared_ptr<STPrivilegedTask>&)>;
  using LogSink = std::function<void(std::string_view line)>;

  // The status of a launch when the platform cannot run tools as root.
  static constexpr OSStatus errAuthorizationFnNoLongerExists = -70001;
  // Posted on the default notification centre when the timer sees the exit;
  // its object is the task's process identifier.
  static constexpr const char* kDidTerminateNotification =
      "STPrivilegedTaskDidTerminateNotification";
  // How often a running task looks for its child's exit, in seconds.
  static constexpr double kCheckStatusInterval = 0.05;
  // The repeating status check of a running task.
  struct Timer;

  // init: no launch path, no arguments, the process's working directory.
  static std::shared_ptr<STPrivilegedTask> create();
  static std::shared_ptr<STPrivilegedTask> create(std::string launchPath);
  static std::shared_ptr<STPrivilegedTask> create(std::string launchPath,
                                                  std::vector<std::string> arguments);
  static std::shared_ptr<STPrivilegedTask> create(std::string launchPath,
                                                  std::vector<std::string> arguments,
                                                  std::string currentDirectory);

  // Factories that launch the task, wait for it to exit and return it,
  // whatever the launch returned.
  static std::shared_ptr<STPrivilegedTask> launchedPrivilegedTaskWithLaunchPath(
      std::string launchPath);
  static std::shared_ptr<STPrivilegedTask> launchedPrivilegedTaskWithLaunchPath(
      std::string launchPath, std::vector<std::string> arguments);
  static std::shared_ptr<STPrivilegedTask> launchedPrivilegedTaskWithLaunchPath(
      std::string launchPath, std::vector<std::string> arguments, std::string currentDirectory);
  static std::shared_ptr<STPrivilegedTask> launchedPrivilegedTaskWithLaunchPath(
      std::string launchPath, std::vector<std::string> arguments, std::string currentDirectory,
      const platform::security::AuthorizationRef& authorization);

  // True when tools can be run as root here (pkexec is on the PATH). Looked
  // up on every call, so that installing polkit needs no restart.
  static bool authorizationFunctionAvailable();

  // Where the task's log lines go (default: the system log and standard
  // error); nullptr restores the default.
  static void setLogSink(LogSink sink);

  // Obtains the administrator right and launches the tool. 0 on success;
  // errAuthorizationCanceled when the user dismissed the dialog.
  OSStatus launch();
  OSStatus launchWithAuthorization(const platform::security::AuthorizationRef& authorization);
  // Does nothing: a root process cannot be signalled by the user.
  void terminate();
  // Blocks until the child has exited; no notification and no handler.
  void waitUntilExit();
  // The timer's action: looks once, without blocking, for the child's exit.
  void checkTaskStatus();

  // "<STPrivilegedTask: 0x...> /bin/sh 'a' 'b' (CWD:/)".
  std::string description() const;
  // "<STPrivilegedTask: 0x...>".
  std::string baseDescription() const;

  std::vector<std::string> arguments() const;
  void setArguments(std::vector<std::string> arguments);
  std::string currentDirectoryPath() const;
  void setCurrentDirectoryPath(std::string path);
  std::string launchPath() const;
  void setLaunchPath(std::string path);
  // False (the default): a launcher runs the tool under pkexec, in the
  // working directory, and a launch returns once the dialog was answered.
  // True: pkexec runs the tool itself under the polkit action bound to its
  // path (platform::security::kAuthorizationFlagOwnPolkitAction): the launch
  // returns once pkexec runs, and a dismissed or refused dialog shows as the
  // termination status 126 or 127.
  bool runsUnderOwnPolkitAction() const;
  void setRunsUnderOwnPolkitAction(bool own);
  std::shared_ptr<platform::security::FileHandle> outputFileHandle() const;
  bool isRunning() const;
  pid_t processIdentifier() const;
  // The exit code; 128 + the signal number when a signal ended the tool;
  // -1 when its status could not be read.
  int terminationStatus() const;
  TerminationHandler terminationHandler() const;
  void setTerminationHandler(TerminationHandler handler);

 private:
  STPrivilegedTask();
  void log(const std::string& line) const;
  static int statusFromWait(pid_t result, int waitStatus);

  mutable std::mutex mutex_;
  std::shared_ptr<Timer> checkStatusTimer_;
  bool isRunning_ = false;
  pid_t processIdentifier_ = 0;
  int terminationStatus_ = 0;
  std::vector<std::string> arguments_;
  std::string currentDirectoryPath_;
  std::string launchPath_;
  bool ownPolkitAction_ = false;
  std::shared_ptr<platform::security::FileHandle> outputFileHandle_;
  TerminationHandler terminationHandler_;
};

}  // namespace app::admin
