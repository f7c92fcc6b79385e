// A log for tests: keeps every line and everything printed.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "helper/Logger.hpp"

namespace helper {

class RecordingLogger final : public Logger {
 public:
  void log(std::string_view line) override;
  void print(std::string_view text) override;
  std::vector<std::string> lines() const;
  std::string printed() const;
  bool contains(std::string_view line) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::string printed_;
};

}  // namespace helper
