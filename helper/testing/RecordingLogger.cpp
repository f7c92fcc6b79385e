/*
 * Every member takes the one mutex, so tests may log from several threads; lines() and printed()
 * hand back copies, and contains() matches whole lines only.
 */
#include "helper/testing/RecordingLogger.hpp"

#include <algorithm>

namespace helper {

void RecordingLogger::log(std::string_view line) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(line);
}

void RecordingLogger::print(std::string_view text) {
  std::lock_guard lock(mutex_);
  printed_ += text;
}

std::vector<std::string> RecordingLogger::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string RecordingLogger::printed() const {
  std::lock_guard lock(mutex_);
  return printed_;
}

bool RecordingLogger::contains(std::string_view line) const {
  std::lock_guard lock(mutex_);
  return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

}  // namespace helper
