// "-puppetstrings" progress: one "PERCENT:<n>" line per step on standard
// output, each written and flushed on its own so that a reader sees it as
// one chunk.
#pragma once

#include <string>

namespace tools::hdiutil {

class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled) {}
  // Reports a percentage in 0...100 (clamped; never goes backwards).
  void report(double percent);
  double last() const { return last_; }

  static std::string line(double percent);  // "PERCENT:37.500000\n"

 private:
  bool enabled_;
  double last_ = -1;
};

}  // namespace tools::hdiutil
