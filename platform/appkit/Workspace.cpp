#include "platform/appkit/Workspace.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/appkit/Console.hpp"
#include "platform/foundation/Bundle.hpp"

namespace appkit {
namespace {

std::mutex gMutex;
UrlOpener gOpener;

bool desktopOpen(const std::string& url) {
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

}  // namespace

bool isOpenableURL(std::string_view text) {
  QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
  if (!url.isValid()) return false;
  QString scheme = url.scheme().toLower();
  if (scheme == "https") return !url.host().isEmpty();
  if (scheme == "file") {
    if (!url.host().isEmpty() && url.host() != "localhost") return false;
    std::error_code ec;
    return std::filesystem::is_directory(url.toLocalFile().toStdString(), ec);
  }
  return false;
}

bool openURL(std::string_view url) {
  if (!isOpenableURL(url)) {
    consoleLine("Workspace: not opening \"" + std::string(url) +
                "\" (only https links and folders are opened)");
    return false;
  }
  UrlOpener opener;
  {
    std::lock_guard lock(gMutex);
    opener = gOpener;
  }
  bool opened = opener ? opener(std::string(url)) : desktopOpen(std::string(url));
  if (!opened) consoleLine("Workspace: the desktop did not open \"" + std::string(url) + "\"");
  return opened;
}

void setUrlOpener(UrlOpener opener) {
  std::lock_guard lock(gMutex);
  gOpener = std::move(opener);
}

bool launchApplication(const std::filesystem::path& bundlePath) {
  auto bundle = platform::foundation::Bundle::open(bundlePath);
  if (!bundle) {
    consoleLine("Workspace: cannot launch " + bundlePath.string() + ": " + bundle.error().message);
    return false;
  }
  std::optional<std::filesystem::path> program = bundle.value()->executablePath();
  if (!program || ::access(program->c_str(), X_OK) != 0) {
    consoleLine("Workspace: cannot launch " + bundlePath.string() + ": no program to run");
    return false;
  }
  // Everything the children need is made before fork: after it only
  // async-signal-safe calls run. The middle child exits at once so that the
  // program is adopted by init and never waits here as a zombie; a pipe
  // closed on exec tells whether exec worked.
  std::string path = program->string();
  char* const argv[] = {path.data(), nullptr};
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
    consoleLine(std::string("Workspace: cannot launch: ") + std::strerror(errno));
    return false;
  }
  pid_t middle = ::fork();
  if (middle < 0) {
    int error = errno;
    ::close(status_pipe[0]);
    ::close(status_pipe[1]);
    consoleLine(std::string("Workspace: cannot launch: ") + std::strerror(error));
    return false;
  }
  if (middle == 0) {
    ::close(status_pipe[0]);
    ::setsid();
    pid_t program_pid = ::fork();
    if (program_pid == 0) {
      int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, STDIN_FILENO);
        if (devnull > STDERR_FILENO) ::close(devnull);
      }
      ::execv(argv[0], argv);
      int error = errno;
      [[maybe_unused]] auto written = ::write(status_pipe[1], &error, sizeof error);
      ::_exit(127);
    }
    if (program_pid < 0) {
      int error = errno;
      [[maybe_unused]] auto written = ::write(status_pipe[1], &error, sizeof error);
    }
    ::_exit(0);
  }
  ::close(status_pipe[1]);
  int waited;
  while (::waitpid(middle, &waited, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  do {
    got = ::read(status_pipe[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    consoleLine("Workspace: cannot launch " + path + ": " + std::strerror(error));
    return false;
  }
  return true;
}

}  // namespace appkit
