#include "helper/OwnMountResults.hpp"

#include <string_view>
#include <vector>

#include "helper/Logger.hpp"
#include "helper/MountLog.hpp"

namespace helper {

void OwnMountResults::add(std::string line) {
  lines_.push_back(std::move(line));
  while (lines_.size() > kMaxLines) lines_.pop_front();
}

void OwnMountResults::record(const std::string& disk, std::int32_t status,
                             const std::optional<std::string>& output) {
  std::lock_guard lock(mutex_);
  add("ntfs mount of " + callerText(disk) +
      (status == 0 ? std::string(": mounted") : ": failed with status " + std::to_string(status)));
  if (!output) return;
  std::string_view rest = *output;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    if (!line.empty()) add(callerText(line));
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
}

std::string OwnMountResults::latest(std::size_t capacity) const {
  std::lock_guard lock(mutex_);
  return MountLog::latestFitting(std::vector<std::string>(lines_.begin(), lines_.end()), capacity);
}

}  // namespace helper
