// ntfs-3g.probe and its exit statuses (see NtfsProbe.hpp).
#include "platform/diskarb/udisks2/NtfsProbe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

// Handed to posix_spawn so the probe runs with this process's environment.
extern char** environ;

namespace platform::diskarb::udisks2 {

namespace {

// The first line of the probe's text that says something, trimmed.
std::string firstLine(const std::string& output) {
  // Lines are scanned in order and blank ones skipped; e.g. "\n  Volume is hibernated\r\nmore"
  // gives "Volume is hibernated". Output with no non-blank line gives "".
  std::size_t start = 0;
  while (start < output.size()) {
    auto end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    while (!line.empty() && line.front() == ' ') line.erase(line.begin());
    if (!line.empty()) return line;
    start = end + 1;
  }
  return {};
}

// Our words for the exit statuses that name a reason (ntfs-3g.probe(8)).
const char* reasonFor(int status) {
  // Only these statuses get a sentence; 0, 19 and any other status give nullptr, which sends
  // ntfsRefusalMessage to its later branches.
  switch (status) {
    case 12:
      return "The volume does not hold a valid NTFS file system.";
    case 13:
      return "The NTFS file system is inconsistent (or the device has a hardware fault); "
             "repair the volume.";
    case 14:
      return "The NTFS volume is hibernated: Windows was hibernated or shut down with Fast "
             "Startup. Start Windows and shut it down fully to mount it read-write.";
    case 15:
      return "The NTFS volume was not cleanly unmounted; repair the volume.";
    case 16:
      return "The NTFS volume is already in use by a kernel driver or another program.";
    case 17:
      return "The volume belongs to a software RAID set that is not set up.";
    case 20:
      return "There was not enough memory to examine the NTFS volume.";
    default:
      return nullptr;
  }
}

}  // namespace

NtfsProbeOutcome runNtfsProbe(const std::string& devicePath, std::chrono::milliseconds timeout) {
  NtfsProbeOutcome outcome;
  std::string program;
  // Only these two fixed paths are tried, so PATH is never searched; when neither is executable,
  // `ran` stays false.
  for (const char* candidate : {"/usr/bin/ntfs-3g.probe", "/bin/ntfs-3g.probe"}) {
    if (::access(candidate, X_OK) == 0) {
      program = candidate;
      break;
    }
  }
  if (program.empty()) return outcome;

  int pipeFds[2];
  // O_CLOEXEC keeps the pipe's own ends out of the child; dup2 below puts the write end onto
  // standard output and error, which stay open across exec.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return outcome;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input reads from /dev/null, so the probe can never wait for input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  std::string flag = "--readwrite";
  std::vector<char*> argv{program.data(), flag.data(), const_cast<char*>(devicePath.c_str()),
                          nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return outcome;
  }
  // `ran` is set only once the process exists; a failed pipe or spawn returns with `ran` false.
  outcome.ran = true;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timedOut = false;
  std::array<char, 4096> buffer{};
  for (;;) {
    // The time left is computed again each round, so poll waits add up to at most `timeout`
    // however many reads there are.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd fd{pipeFds[0], POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll error other than EINTR ends reading without counting as a timeout; only a zero return
    // does.
    if (ready <= 0) {
      timedOut = ready == 0;
      break;
    }
    const ssize_t n = ::read(pipeFds[0], buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of file, i.e. the probe closed its output; a read error also ends reading.
    if (n <= 0) break;
    // Once 64 KiB are kept, further text is read and discarded, so the pipe keeps draining and the
    // probe cannot block on a full pipe. The check comes before appending, so up to one buffer
    // more can be kept.
    if (outcome.output.size() < 64 * 1024) outcome.output.append(buffer.data(), std::size_t(n));
  }
  ::close(pipeFds[0]);
  // Only a probe still running at the deadline is killed; waitpid below reaps it in every case,
  // retrying on EINTR.
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A timeout or a death by signal leaves exitStatus at -1.
  if (!timedOut && WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  return outcome;
}

// The order of the branches matters: "not run" and "no answer" are checked before any status. E.g.
// status 14 with output "Windows is hibernated" gives "ntfs-3g refused to mount /dev/sdb1: The
// NTFS volume is hibernated: ... (ntfs-3g: Windows is hibernated)".
std::string ntfsRefusalMessage(const std::string& devicePath, const std::string& udisksMessage,
                               const NtfsProbeOutcome& probe) {
  const std::string said = firstLine(probe.output);
  const std::string refused = "ntfs-3g refused to mount " + devicePath;
  if (!probe.ran) {
    return udisksMessage + " (ntfs-3g.probe is not installed: ntfs-3g's own reason is unknown.)";
  }
  if (probe.exitStatus == -1) {
    return udisksMessage +
           " (ntfs-3g.probe gave no answer in time: ntfs-3g's own reason is "
           "unknown.)";
  }
  if (const char* reason = reasonFor(probe.exitStatus)) {
    return refused + ": " + reason + (said.empty() ? "" : " (ntfs-3g: " + said + ")");
  }
  if (probe.exitStatus == 19) {
    return udisksMessage + " (ntfs-3g's own reason could not be read: no permission to open " +
           devicePath + ".)";
  }
  if (probe.exitStatus == 0) {
    // The probe finds the volume mountable: the refusal lies elsewhere.
    return udisksMessage;
  }
  // Any other nonzero status: the probe's own first line, or just a period when it said nothing.
  return refused + (said.empty() ? "." : ": " + said);
}

}  // namespace platform::diskarb::udisks2
