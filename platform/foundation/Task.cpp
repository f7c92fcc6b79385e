#include "platform/foundation/Task.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "platform/core/UniqueFd.hpp"

extern char** environ;

namespace platform::foundation {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::string errnoText(int err) { return std::strerror(err); }

// A process started with a standard stream closed hands out 0, 1 or 2 for
// new descriptors; moving ours above them keeps the child's dup2 calls from
// overwriting one pipe end with another.
int aboveStandardStreams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

Result<Pipe> makePipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
    int err = errno;
    return Error("cannot create a pipe: " + errnoText(err), err);
  }
  Pipe pipe{UniqueFd(aboveStandardStreams(fds[0])), UniqueFd(aboveStandardStreams(fds[1]))};
  if (!pipe.read.valid() || !pipe.write.valid()) {
    int err = errno;
    return Error("cannot create a pipe: " + errnoText(err), err);
  }
  return pipe;
}

void setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Checks what posix_spawn would only report as a bare errno, so that the
// caller learns which of program and working directory is wrong.
Result<void> checkLaunchable(const Task& task) {
  const std::string path = task.executablePath.string();
  if (path.empty()) return Error("no executable path given", ENOENT);
  if (task.currentDirectory) {
    struct stat st {};
    if (::stat(task.currentDirectory->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Error("working directory does not exist: " + task.currentDirectory->string(), ENOENT);
    }
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    return Error("cannot launch " + path + ": " +
                     (err == ENOENT ? std::string("no such executable") : errnoText(err)),
                 err);
  }
  if (S_ISDIR(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
    return Error("cannot launch " + path + ": not executable", EACCES);
  }
  return {};
}

std::vector<std::string> buildEnvironment(const std::map<std::string, std::string>& additions) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    if (additions.find(std::string(name)) != additions.end()) continue;
    env.emplace_back(entry);
  }
  for (const auto& [name, value] : additions) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Writes to the child's stdin without letting a closed pipe raise SIGPIPE in
// this process: SIGPIPE is blocked on this thread for the write, and a
// SIGPIPE that the write caused is taken off the pending set again.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t length) {
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t oldMask;
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
  sigset_t pendingBefore;
  sigpending(&pendingBefore);
  const bool wasPending = sigismember(&pendingBefore, SIGPIPE) == 1;

  ssize_t written = ::write(fd, data, length);
  int err = errno;
  if (written < 0 && err == EPIPE && !wasPending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  errno = err;
  return written;
}

// A process descriptor that becomes readable when the child ends; invalid
// where the kernel has none (then the pipes' end of file marks the end).
UniqueFd openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
#else
  (void)pid;
#endif
  return UniqueFd();
}

enum class ReadState { Open, Drained, Closed };

// Reads whatever is ready. Closed on end of file or error; Drained when the
// pipe is empty but still open.
ReadState readAvailable(UniqueFd& fd, std::string& sink, const OutputHandler* handler) {
  std::array<char, 65536> buffer{};
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
      sink.append(chunk);
      if (handler != nullptr && *handler) (*handler)(chunk);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadState::Drained;
    fd.reset();
    return ReadState::Closed;
  }
}

}  // namespace

Result<TaskOutput> Task::run() const {
  if (auto ok = checkLaunchable(*this); !ok) return ok.error();

  auto outPipe = makePipe();
  if (!outPipe) return outPipe.error();
  std::optional<Pipe> errPipe;
  if (outputMode == OutputMode::Separate) {
    auto p = makePipe();
    if (!p) return p.error();
    errPipe = std::move(p.value());
  }
  std::optional<Pipe> inPipe;
  UniqueFd devNull;
  if (standardInput) {
    auto p = makePipe();
    if (!p) return p.error();
    inPipe = std::move(p.value());
  } else {
    devNull.reset(aboveStandardStreams(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
    if (!devNull.valid()) {
      int err = errno;
      return Error("cannot open /dev/null: " + errnoText(err), err);
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);

  const int stdinSource = inPipe ? inPipe->read.get() : devNull.get();
  // dup2 clears close-on-exec on the target; every other descriptor of this
  // process is closed in the child.
  posix_spawn_file_actions_adddup2(&actions, stdinSource, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outPipe->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe ? errPipe->write.get() : outPipe->write.get(),
                                   STDERR_FILENO);
  // Each passed descriptor is first copied above the numbers it goes to, so
  // that no dup2 below overwrites one that is still to be passed.
  const int firstFree = STDERR_FILENO + 1 + static_cast<int>(passedDescriptors.size());
  std::vector<UniqueFd> passed;
  for (int fd : passedDescriptors) {
    passed.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, firstFree));
    if (!passed.back().valid()) {
      int err = errno;
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attr);
      return Error("cannot pass descriptor " + std::to_string(fd) + ": " + errnoText(err), err);
    }
  }
  for (std::size_t i = 0; i < passed.size(); ++i)
    posix_spawn_file_actions_adddup2(&actions, passed[i].get(),
                                     STDERR_FILENO + 1 + static_cast<int>(i));
  posix_spawn_file_actions_addclosefrom_np(&actions, firstFree);
  if (currentDirectory) {
    posix_spawn_file_actions_addchdir_np(&actions, currentDirectory->c_str());
  }

  // The child starts with no blocked signals and default dispositions, even
  // when run from a thread that blocks or ignores some (SIGPIPE above all).
  sigset_t emptyMask;
  sigemptyset(&emptyMask);
  posix_spawnattr_setsigmask(&attr, &emptyMask);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (deadline) {
    // A group of its own, so that what it starts is stopped with it.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> argStrings;
  argStrings.reserve(arguments.size() + 1);
  argStrings.push_back(executablePath.string());
  argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointers(argStrings);
  std::vector<std::string> envStrings = buildEnvironment(environmentAdditions);
  std::vector<char*> envp = pointers(envStrings);

  pid_t pid = -1;
  int spawnError =
      ::posix_spawn(&pid, argStrings[0].c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawnError != 0) {
    return Error("cannot launch " + argStrings[0] + ": " + errnoText(spawnError), spawnError);
  }

  // Only the child keeps the write ends of its output and the read end of
  // its input; end of file on our side then means the child closed them.
  outPipe->write.reset();
  if (errPipe) errPipe->write.reset();
  if (inPipe) inPipe->read.reset();
  devNull.reset();

  UniqueFd outFd = std::move(outPipe->read);
  UniqueFd errFd = errPipe ? std::move(errPipe->read) : UniqueFd();
  UniqueFd inFd = inPipe ? std::move(inPipe->write) : UniqueFd();
  setNonBlocking(outFd.get());
  if (errFd.valid()) setNonBlocking(errFd.get());
  if (inFd.valid()) setNonBlocking(inFd.get());
  UniqueFd pidFd = openPidFd(pid);

  TaskOutput output;
  const std::string& input = standardInput ? *standardInput : std::string();
  std::size_t inputOffset = 0;
  if (inFd.valid() && input.empty()) inFd.reset();
  const OutputHandler* handler = &onStandardOutput;

  using Clock = std::chrono::steady_clock;
  const bool timed = deadline.has_value();
  const Clock::time_point end = timed ? Clock::now() + *deadline : Clock::time_point::max();
  // Milliseconds poll may wait: -1 without a deadline, 0 once it has passed.
  auto pollTimeout = [&]() -> int {
    if (!timed) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60000));
  };
  auto stopGroup = [&] {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // should it have left its group
    output.timedOut = true;
  };

  bool childEnded = false;
  while ((outFd.valid() || errFd.valid() || inFd.valid()) && !output.timedOut) {
    std::array<pollfd, 4> fds{};
    nfds_t count = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1, pidIdx = -1;
    if (outFd.valid()) {
      outIdx = static_cast<int>(count);
      fds[count++] = {outFd.get(), POLLIN, 0};
    }
    if (errFd.valid()) {
      errIdx = static_cast<int>(count);
      fds[count++] = {errFd.get(), POLLIN, 0};
    }
    if (inFd.valid()) {
      inIdx = static_cast<int>(count);
      fds[count++] = {inFd.get(), POLLOUT, 0};
    }
    if (pidFd.valid() && !childEnded) {
      pidIdx = static_cast<int>(count);
      fds[count++] = {pidFd.get(), POLLIN, 0};
    }
    int ready = ::poll(fds.data(), count, pollTimeout());
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;  // cannot wait any more: collect the child below
    }
    if (ready == 0) {
      if (timed && Clock::now() >= end) stopGroup();
      continue;
    }
    if (outIdx >= 0 && fds[static_cast<std::size_t>(outIdx)].revents != 0) {
      readAvailable(outFd, output.standardOutput, handler);
    }
    if (errIdx >= 0 && fds[static_cast<std::size_t>(errIdx)].revents != 0) {
      readAvailable(errFd, output.standardError, &onStandardError);
    }
    if (inIdx >= 0 && fds[static_cast<std::size_t>(inIdx)].revents != 0) {
      const short rev = fds[static_cast<std::size_t>(inIdx)].revents;
      if ((rev & (POLLERR | POLLHUP)) != 0) {
        inFd.reset();  // the child closed its input: the rest is not wanted
      } else {
        const std::size_t chunk = std::min<std::size_t>(input.size() - inputOffset, 65536);
        ssize_t n = writeWithoutSigpipe(inFd.get(), input.data() + inputOffset, chunk);
        if (n > 0) {
          inputOffset += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          inFd.reset();
        }
        if (inputOffset >= input.size()) inFd.reset();
      }
    }
    if (pidIdx >= 0 && fds[static_cast<std::size_t>(pidIdx)].revents != 0) {
      // The child has ended, so everything it wrote is in the pipes. Take
      // that and stop: a grandchild that inherited the pipes may hold them
      // open for much longer, and its output is not the child's.
      childEnded = true;
      if (outFd.valid()) readAvailable(outFd, output.standardOutput, handler);
      if (errFd.valid()) readAvailable(errFd, output.standardError, &onStandardError);
      outFd.reset();
      errFd.reset();
      inFd.reset();
    }
  }
  outFd.reset();
  errFd.reset();
  inFd.reset();

  // The child may have closed its output and still run: it too gets no more
  // than the deadline.
  while (timed && !childEnded && !output.timedOut) {
    if (pidFd.valid()) {
      pollfd fd{pidFd.get(), POLLIN, 0};
      const int ready = ::poll(&fd, 1, pollTimeout());
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) break;
    } else {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid)
        break;
      ::usleep(10000);
    }
    if (Clock::now() >= end) stopGroup();
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      int err = errno;
      return Error("cannot collect the exit status of " + argStrings[0] + ": " + errnoText(err),
                   err);
    }
  }
  if (WIFSIGNALED(status)) {
    output.terminationReason = TerminationReason::UncaughtSignal;
    output.terminationStatus = WTERMSIG(status);
  } else {
    output.terminationReason = TerminationReason::Exit;
    output.terminationStatus = WEXITSTATUS(status);
  }
  return output;
}

Result<TaskOutput> runTask(const std::filesystem::path& executablePath,
                           std::vector<std::string> arguments) {
  Task task;
  task.executablePath = executablePath;
  task.arguments = std::move(arguments);
  return task.run();
}

}  // namespace platform::foundation
