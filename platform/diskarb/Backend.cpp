// The backend that new sessions use.
#include <cstdlib>
#include <mutex>

#include "platform/diskarb/Backend.hpp"
#include "platform/diskarb/udisks2/Udisks2Backend.hpp"

namespace platform::diskarb {

namespace {

// Never destroyed, as the udisks2 backend below: requests and callbacks on
// the global queue may still reach them while the process exits.
std::mutex& backendMutex() {
  static auto* const mutex = new std::mutex;
  return *mutex;
}

BackendPtr& installed() {
  static auto* const backend = new BackendPtr();
  return *backend;
}

// Lives for the whole process (never destroyed at exit, when queues and the
// bus thread may still be running).
BackendPtr& udisks2Backend() {
  static auto* backend = new BackendPtr();
  return *backend;
}

}  // namespace

BackendPtr defaultBackend() {
  std::lock_guard lock(backendMutex());
  if (installed()) return installed();
  if (!udisks2Backend()) {
    udisks2Backend() = udisks2::makeUdisks2Backend();
    // Stop its bus thread before the bus library's statics are destroyed.
    std::atexit([] { udisks2::stopUdisks2Backend(udisks2Backend()); });
  }
  return udisks2Backend();
}

void installBackend(BackendPtr backend) {
  std::lock_guard lock(backendMutex());
  installed() = std::move(backend);
}

}  // namespace platform::diskarb
