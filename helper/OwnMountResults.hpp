// The results of the helper's own NTFS mounts, kept per caller (user id),
// newest last: the mount log a caller gets who may not read the kernel's
// log, and who gets only the results of its own mounts (the kernel's log,
// for root and for callers polkit allows manage-disks without asking, holds
// everyone's). Each mount adds a line with the disk and the tool's exit
// status, then the tool's output lines, each escaped and capped as a
// caller's text in the log is. The latest kMaxLines lines of each of the
// latest kMaxCallers callers are kept.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace helper {

class OwnMountResults {
 public:
  static constexpr std::size_t kMaxLines = 64;
  static constexpr std::size_t kMaxCallers = 64;

  void record(uid_t caller, const std::string& disk, std::int32_t status,
              const std::optional<std::string>& output);
  // The latest lines of `caller`'s mounts, newest last, that fit with a NUL
  // into `capacity` bytes.
  std::string latest(uid_t caller, std::size_t capacity) const;

 private:
  struct Lines {
    std::deque<std::string> lines;
    std::uint64_t lastRecord = 0;  // when the caller last mounted (in records)
  };
  Lines& linesOf(uid_t caller);

  mutable std::mutex mutex_;
  std::map<uid_t, Lines> byCaller_;
  std::uint64_t records_ = 0;
};

}  // namespace helper
