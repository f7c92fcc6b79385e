#include "tools/hdiutil/Progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace tools::hdiutil {

std::string Progress::line(double percent) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "PERCENT:%f\n", percent);
  return buffer;
}

void Progress::report(double percent) {
  percent = std::clamp(percent, 0.0, 100.0);
  if (percent <= last_) return;
  last_ = percent;
  if (!enabled_) return;
  std::fflush(stdout);
  const std::string text = line(percent);
  if (::write(1, text.data(), text.size()) < 0) {
    // A closed output only loses progress; the verb goes on.
  }
}

}  // namespace tools::hdiutil
