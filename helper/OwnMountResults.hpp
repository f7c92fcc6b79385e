// The results of the helper's own NTFS mounts, newest last: the mount log a
// caller gets who may not read the kernel's log. Each mount adds a line with
// the disk and the tool's exit status, then the tool's output lines, each
// escaped and capped as a caller's text in the log is. Only the latest
// kMaxLines lines are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace helper {

class OwnMountResults {
 public:
  static constexpr std::size_t kMaxLines = 64;

  void record(const std::string& disk, std::int32_t status,
              const std::optional<std::string>& output);
  // The latest lines, newest last, that fit with a NUL into `capacity` bytes.
  std::string latest(std::size_t capacity) const;

 private:
  void add(std::string line);

  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

}  // namespace helper
