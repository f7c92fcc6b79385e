// What a disk-image controller tells its delegate while hdiutil runs.
#pragma once

#include <string>

namespace app::images {

class DiskImageControllerDelegate {
 public:
  virtual ~DiskImageControllerDelegate() = default;

  // A line of the tool's standard output that is neither a progress report
  // nor property-list text.
  virtual void didReceiveOutput(const std::string& text) = 0;
  // A chunk of the tool's standard error, as it arrives (chunks that are
  // not well-formed UTF-8 are skipped).
  virtual void didReceiveError(const std::string& text) = 0;
  // A progress value from a "PERCENT:" report (the tool prints percentages).
  virtual void didUpdateProgress(double progress) = 0;
};

}  // namespace app::images
