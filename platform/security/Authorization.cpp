/*
 * Manages authorization sessions and starts a tool as root through the first pkexec found on PATH.
 * A session is a shared Authorization whose mutex guards its freed flag and its rights:
 * AuthorizationCreate may call AuthorizationCopyRights, which checks flags and right names and
 * only records them, and AuthorizationFree marks the session freed so valid() fails from then on.
 * AuthorizationExecuteWithPrivileges checks the session and the tool, connects a socket pair to
 * the child's standard input and output, and spawns pkexec, either on the tool directly or through
 * a shell launcher that first prints a marker line. When the marker does not arrive, pkexec's exit
 * status is mapped to a status code.
 */
#include "platform/security/Authorization.hpp"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>

// Declared so that posix_spawn can pass the caller's whole environment to pkexec.
extern char** environ;

namespace platform::security {

// Every read or write of freed and grantedRights below takes the mutex first.
class Authorization {
 public:
  std::mutex mutex;
  bool freed = false;
  AuthorizationRights grantedRights;
};

namespace {

// pkexec runs this small shell program as root: it enters the working
// directory (a failure is ignored, as with the caller's own chdir), reports
// on the pipe that authorisation succeeded and the tool is starting, and then
// becomes the tool. The directory, tool and arguments are passed as
// positional parameters, never pasted into the program text.
constexpr std::string_view kStartedMarker = "QUELLON_PRIVILEGED_TOOL_STARTED";
// In argv "sh -c script sh dir tool args…", "sh" becomes $0 and dir becomes $1. After the shift,
// "$@" is the tool followed by its arguments. The printed word must equal kStartedMarker.
constexpr const char* kLauncherScript =
    "cd -- \"$1\" 2>/dev/null; shift; printf '%s\\n' QUELLON_PRIVILEGED_TOOL_STARTED; "
    "exec \"$@\"";

// Requires a regular file that the caller's real user may execute; a directory or an unreadable
// path fails.
bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// Both a null reference and a freed session count as invalid.
bool valid(const AuthorizationRef& authorization) {
  if (!authorization) return false;
  std::lock_guard lock(authorization->mutex);
  return !authorization->freed;
}

// Interrupted waits are retried. Any other error, and death by a signal, give -1, which matches no
// pkexec status and so maps to errAuthorizationToolExecuteFailure.
int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads one line, byte by byte so that nothing of the tool's own output
// after it is taken from the pipe. Empty at end of file.
std::string readFirstLine(int fd) {
  std::string line;
  char c = 0;
  // At most 256 bytes are taken, so an overlong line never equals the marker. The newline itself
  // is not stored.
  while (line.size() < 256) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

}  // namespace

// The new session is only stored in *authorization when the rights succeed; on failure the
// caller's reference is left untouched.
OSStatus AuthorizationCreate(const AuthorizationRights* rights, AuthorizationFlags flags,
                             AuthorizationRef* authorization) {
  if (authorization == nullptr) return errAuthorizationInvalidPointer;
  auto created = std::make_shared<Authorization>();
  // With null or empty rights, the flags are not checked at all.
  if (rights != nullptr && !rights->empty()) {
    const OSStatus status = AuthorizationCopyRights(created, *rights, flags);
    if (status != errAuthorizationSuccess) return status;
  }
  *authorization = std::move(created);
  return errAuthorizationSuccess;
}

OSStatus AuthorizationCopyRights(const AuthorizationRef& authorization,
                                 const AuthorizationRights& rights, AuthorizationFlags flags) {
  constexpr AuthorizationFlags known =
      kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights |
      kAuthorizationFlagPartialRights | kAuthorizationFlagDestroyRights |
      kAuthorizationFlagPreAuthorize;
  // Any bit outside the five listed flags is refused before anything else, including
  // kAuthorizationFlagOwnPolkitAction.
  if ((flags & ~known) != 0) return errAuthorizationInvalidFlags;
  if (!valid(authorization)) return errAuthorizationInvalidRef;
  for (const auto& item : rights) {
    // One unknown item denies the whole request, and nothing is recorded.
    if (item.name != kAuthorizationRightExecute) return errAuthorizationDenied;
  }
  if (!executeWithPrivilegesAvailable()) return errAuthorizationDenied;
  std::lock_guard lock(authorization->mutex);
  // Appends the rights, so a repeated request stores duplicates.
  authorization->grantedRights.insert(authorization->grantedRights.end(), rights.begin(),
                                      rights.end());
  return errAuthorizationSuccess;
}

OSStatus AuthorizationFree(const AuthorizationRef& authorization, AuthorizationFlags) {
  if (!authorization) return errAuthorizationInvalidRef;
  std::lock_guard lock(authorization->mutex);
  // A second Free returns errAuthorizationInvalidRef; the flags argument is ignored.
  if (authorization->freed) return errAuthorizationInvalidRef;
  authorization->freed = true;
  authorization->grantedRights.clear();
  return errAuthorizationSuccess;
}

std::optional<std::string> pkexecPath() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  // Worked example: the PATH "/usr/local/bin::bin:/usr/bin" skips the empty entry and "bin", then
  // tries /usr/local/bin/pkexec before /usr/bin/pkexec.
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // Empty and relative entries would make the result depend on the
    // working directory: skip them.
    if (entry.empty() || entry.front() != '/') continue;
    std::string candidate = std::string(entry) + "/pkexec";
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// Searches PATH again on every call.
bool executeWithPrivilegesAvailable() { return pkexecPath().has_value(); }

OSStatus AuthorizationExecuteWithPrivileges(const AuthorizationRef& authorization,
                                            const std::string& pathToTool,
                                            AuthorizationFlags options,
                                            const std::vector<std::string>& arguments,
                                            const std::optional<std::string>& workingDirectory,
                                            PrivilegedProcess* process) {
  if ((options & ~kAuthorizationFlagOwnPolkitAction) != 0) return errAuthorizationInvalidFlags;
  const bool ownAction = (options & kAuthorizationFlagOwnPolkitAction) != 0;
  if (!valid(authorization)) return errAuthorizationInvalidRef;
  // pkexec finds a tool's own action by its absolute path, as given.
  if (pathToTool.empty() || (ownAction && pathToTool.front() != '/') ||
      !isExecutableFile(pathToTool)) {
    return errAuthorizationToolExecuteFailure;
  }
  const auto pkexec = pkexecPath();
  if (!pkexec) return errAuthorizationToolExecuteFailure;

  std::string directory;
  if (workingDirectory) {
    directory = *workingDirectory;
  } else {
    std::error_code error;
    // If the current directory cannot be read, directory stays empty, and the launcher's failing
    // cd is ignored.
    directory = std::filesystem::current_path(error).string();
  }

  int ends[2];
  // A socket pair is used so that one descriptor serves both directions. Close-on-exec keeps ours
  // out of the child, while the dup2 copies in the child stay open.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return errAuthorizationInternal;
  }
  const int ours = ends[0];
  const int theirs = ends[1];

  std::vector<std::string> argv{*pkexec, pathToTool};
  // Own action: pkexec tool args…; otherwise: pkexec /bin/sh -c script sh dir tool args….
  if (!ownAction) argv = {*pkexec, "/bin/sh", "-c", kLauncherScript, "sh", directory, pathToTool};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> argvPointers;
  // The pointers refer into argv's strings, so argv must not change until the spawn is done.
  for (auto& argument : argv) argvPointers.push_back(argument.data());
  argvPointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, theirs, STDOUT_FILENO);
  pid_t pid = 0;
  const int spawnError =
      ::posix_spawn(&pid, pkexec->c_str(), &actions, nullptr, argvPointers.data(), environ);
  // theirs is closed in the parent right after this. Without that, readFirstLine would never see
  // end of file once pkexec exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(theirs);
  if (spawnError != 0) {
    ::close(ours);
    return errAuthorizationToolExecuteFailure;
  }

  // In own-action mode the call returns without waiting. Otherwise it blocks until the marker
  // arrives or the child closes the pipe, and the marker line is consumed so the tool's output
  // starts clean.
  if (!ownAction && readFirstLine(ours) != kStartedMarker) {
    // pkexec ended without running the launcher: the dialog was dismissed,
    // the right refused, or pkexec failed.
    ::close(ours);
    // The child is only reaped on this failure path; on success the caller gets its pid to wait
    // on.
    switch (waitForExit(pid)) {
      case kPkexecDismissedStatus:
        return errAuthorizationCanceled;
      case kPkexecNotAuthorizedStatus:
        return errAuthorizationDenied;
      default:
        return errAuthorizationToolExecuteFailure;
    }
  }

  if (process != nullptr) {
    process->processIdentifier = pid;
    // The FileHandle owns ours from here and closes it.
    process->communicationsPipe = std::make_shared<FileHandle>(ours, true);
  } else {
    ::close(ours);
  }
  return errAuthorizationSuccess;
}

}  // namespace platform::security
