/*
 * Keeps, for each caller, the escaped lines of its own mounts under one mutex. record takes the
 * caller's lines through linesOf, which may evict another caller. It then adds a header line and
 * the tool's output lines, trimming to kMaxLines. latest hands a copy to MountLog::latestFitting,
 * which keeps the newest lines that fit the capacity.
 */
#include "helper/OwnMountResults.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "helper/Logger.hpp"
#include "helper/MountLog.hpp"

namespace helper {

OwnMountResults::Lines& OwnMountResults::linesOf(uid_t caller) {
  // Eviction happens only when a new caller arrives and the map already holds kMaxCallers; an
  // existing caller never evicts anyone.
  if (byCaller_.count(caller) == 0 && byCaller_.size() >= kMaxCallers) {
    // The caller who mounted longest ago makes room.
    const auto oldest = std::min_element(
        byCaller_.begin(), byCaller_.end(),
        [](const auto& a, const auto& b) { return a.second.lastRecord < b.second.lastRecord; });
    byCaller_.erase(oldest);
  }
  Lines& lines = byCaller_[caller];
  // records_ only grows and each record restamps its caller, so the smallest stamp is the caller
  // that recorded longest ago. The mutex must already be held.
  lines.lastRecord = ++records_;
  return lines;
}

void OwnMountResults::record(uid_t caller, const std::string& disk, std::int32_t status,
                             const std::optional<std::string>& output) {
  std::lock_guard lock(mutex_);
  std::deque<std::string>& lines = linesOf(caller).lines;
  // Every add drops the oldest lines past kMaxLines, the header line included.
  auto add = [&lines](std::string line) {
    lines.push_back(std::move(line));
    while (lines.size() > kMaxLines) lines.pop_front();
  };
  add("ntfs mount of " + callerText(disk) +
      (status == 0 ? std::string(": mounted") : ": failed with status " + std::to_string(status)));
  if (!output) return;
  std::string_view rest = *output;
  // Splits on '\n' and skips empty lines, so "a\n\nb\n" adds "a" and "b"; each is capped like any
  // caller text.
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    if (!line.empty()) add(callerText(line));
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
}

std::string OwnMountResults::latest(uid_t caller, std::size_t capacity) const {
  std::lock_guard lock(mutex_);
  const auto found = byCaller_.find(caller);
  // A caller with no record gets the empty string.
  if (found == byCaller_.end()) return MountLog::latestFitting({}, capacity);
  const auto& lines = found->second.lines;
  return MountLog::latestFitting(std::vector<std::string>(lines.begin(), lines.end()), capacity);
}

}  // namespace helper
