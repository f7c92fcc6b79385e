#include "platform/appkit/DetachedSpawn.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace appkit::detail {

bool spawnDetached(const std::vector<std::string>& arguments, std::string& error) {
  if (arguments.empty()) {
    error = "nothing to run";
    return false;
  }
  // Everything the children need is made before fork: after it only
  // async-signal-safe calls run. The middle child exits at once, so the
  // program is adopted by init; a pipe closed on exec tells whether exec worked.
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  int statusPipe[2];
  if (::pipe2(statusPipe, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return false;
  }
  pid_t middle = ::fork();
  if (middle < 0) {
    error = std::strerror(errno);
    ::close(statusPipe[0]);
    ::close(statusPipe[1]);
    return false;
  }
  if (middle == 0) {
    ::close(statusPipe[0]);
    ::setsid();
    pid_t program = ::fork();
    if (program == 0) {
      int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, STDIN_FILENO);
        if (devnull > STDERR_FILENO) ::close(devnull);
      }
      ::execv(argv[0], argv.data());
      int code = errno;
      [[maybe_unused]] auto written = ::write(statusPipe[1], &code, sizeof code);
      ::_exit(127);
    }
    if (program < 0) {
      int code = errno;
      [[maybe_unused]] auto written = ::write(statusPipe[1], &code, sizeof code);
    }
    ::_exit(0);
  }
  ::close(statusPipe[1]);
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  int code = 0;
  ssize_t got;
  do {
    got = ::read(statusPipe[0], &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  ::close(statusPipe[0]);
  if (got == static_cast<ssize_t>(sizeof code)) {
    error = std::strerror(code);
    return false;
  }
  return true;
}

}  // namespace appkit::detail
