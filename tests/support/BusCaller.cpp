/*
 * Opens an sdbus-c++ connection to the given bus address and keeps the unique name the bus
 * assigned. The connection lives in the hidden Core, so destroying the caller closes it.
 */
#include "tests/support/BusCaller.hpp"

#include <sdbus-c++/sdbus-c++.h>

namespace quellon::testsupport {

struct BusCaller::Core {
  std::unique_ptr<sdbus::IConnection> bus;
};

platform::Result<std::unique_ptr<BusCaller>> BusCaller::connect(const std::string& busAddress) {
  try {
    std::unique_ptr<BusCaller> caller(new BusCaller());
    caller->core_ = std::make_unique<Core>();
    caller->core_->bus = sdbus::createSessionBusConnectionWithAddress(busAddress);
    caller->uniqueName_ = caller->core_->bus->getUniqueName();
    return caller;
  } catch (const sdbus::Error& e) {
    return platform::Error("cannot connect to " + busAddress + ": " + e.getMessage());
  }
}

BusCaller::~BusCaller() = default;

}  // namespace quellon::testsupport
