// A connection to a test's private bus that stands in for a caller: it has
// a unique name there until the object goes, and then leaves the bus.
#pragma once

#include <memory>
#include <string>

#include "platform/core/Result.hpp"

namespace quellon::testsupport {

class BusCaller {
 public:
  static platform::Result<std::unique_ptr<BusCaller>> connect(const std::string& busAddress);
  ~BusCaller();
  BusCaller(const BusCaller&) = delete;
  BusCaller& operator=(const BusCaller&) = delete;

  const std::string& uniqueName() const { return uniqueName_; }

 private:
  struct Core;
  BusCaller() = default;
  std::unique_ptr<Core> core_;
  std::string uniqueName_;
};

}  // namespace quellon::testsupport
