// fsck_ntfs: the NTFS checker in the argument shape the helper uses,
// "fsck_ntfs DISK", passed on to ntfs-3g's ntfsfix with -d, so that a volume
// ntfsfix can fix also has its dirty flag cleared (plain ntfsfix leaves the
// volume marked dirty for Windows to check again). ntfsfix's output and exit
// status are this program's.
//
// A hibernated volume is refused before ntfsfix sees it: ntfsfix would empty
// the volume's journal (throwing away what the hibernated system still holds
// there) and then fail with "Operation not permitted", which reads like a
// missing access right. This program says what is wrong instead and exits
// with kHibernated.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kNtfsfix = "/usr/bin/ntfsfix";
constexpr const char* kProbe = "/usr/bin/ntfs-3g.probe";
constexpr int kUsage = 64;
constexpr int kUnavailable = 69;
// ntfs-3g.probe's exit status for a hibernated volume; also ours.
constexpr int kHibernated = 14;

// Runs ntfs-3g.probe --readwrite DISK silently and gives its exit status, or
// -1 with errno set when it could not be run.
int probeStatus(const char* disk) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // The probe's own words ("Operation not permitted" among them) must not
    // reach the caller: only this program's verdict does.
    std::FILE* null = std::freopen("/dev/null", "w", stdout);
    if (null == nullptr || ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) ::_exit(127);
    char* const arguments[] = {const_cast<char*>(kProbe), const_cast<char*>("--readwrite"),
                               const_cast<char*>(disk), nullptr};
    ::execv(kProbe, arguments);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (!WIFEXITED(status)) {
    errno = EINTR;
    return -1;
  }
  if (WEXITSTATUS(status) == 127) {
    errno = ENOENT;
    return -1;
  }
  return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  // The disk must not look like an option: ntfsfix takes no "--".
  if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: fsck_ntfs DISK\n");
    return kUsage;
  }
  const char* disk = argv[1];
  const int probe = probeStatus(disk);
  if (probe < 0) {
    std::fprintf(stderr, "fsck_ntfs: cannot run %s: %s\n", kProbe, std::strerror(errno));
    return kUnavailable;
  }
  if (probe == kHibernated) {
    std::printf(
        "fsck_ntfs: %s is hibernated: Windows was hibernated or shut down with Fast Startup on, "
        "and its volume must not be changed until Windows has started and been shut down "
        "completely. Nothing was changed.\n",
        disk);
    return kHibernated;
  }
  char* const arguments[] = {const_cast<char*>(kNtfsfix), const_cast<char*>("-d"),
                             const_cast<char*>(disk), nullptr};
  std::fflush(stdout);
  ::execv(kNtfsfix, arguments);
  std::fprintf(stderr, "fsck_ntfs: cannot run %s: %s\n", kNtfsfix, std::strerror(errno));
  return 127;
}
