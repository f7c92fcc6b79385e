// ntfs-3g's own reason for refusing a volume. udisks2 reports every refused
// NTFS mount with the message of its last attempt ("Filesystem type
// ntfs3,ntfs not configured in kernel"), which says nothing true; asking
// `ntfs-3g.probe --readwrite` gives the reason (hibernated, unclean,
// inconsistent, in use, ...) as its exit status and its own words.
#pragma once

#include <chrono>
#include <string>

namespace platform::diskarb::udisks2 {

struct NtfsProbeOutcome {
  bool ran = false;     // false: the probe is not installed or could not be started
  int exitStatus = -1;  // the probe's exit status; -1 when it did not exit by itself
  std::string output;   // what it wrote (standard output and error together)
};

// Runs `ntfs-3g.probe --readwrite <devicePath>` (from /usr/bin or /bin, never
// through a shell), for at most `timeout`.
NtfsProbeOutcome runNtfsProbe(const std::string& devicePath,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The message of a refused NTFS mount: ntfs-3g's reason in our words, with
// its own text, when the probe gives one; else udisks2's message with what
// kept the reason from being read (no permission to open the device: the
// probe runs as the user who asked for the mount).
std::string ntfsRefusalMessage(const std::string& devicePath, const std::string& udisksMessage,
                               const NtfsProbeOutcome& probe);

}  // namespace platform::diskarb::udisks2
