// The interface between the disk-arbitration layer and what backs it: the
// udisks2 backend (udisks2/) in the programs, the scripted backend
// (scripted/) in unit tests. Sessions never know which one they have.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Result.hpp"
#include "platform/diskarb/DiskStore.hpp"

namespace platform::diskarb {

class Backend {
 public:
  // Completes a request exactly once, on any thread. Failure: Error.code is a
  // kDAReturn status and Error.message the backend's own text.
  using Completion = std::function<void(Result<void>)>;

  virtual ~Backend() = default;

  // The cache of present disks.
  DiskStore& store() { return store_; }
  const DiskStore& store() const { return store_; }

  // Whether requests can reach the service now; the reason (code
  // kDAReturnNotReady) when not. May try to reconnect.
  virtual Result<void> ready() { return {}; }

  // Mounts at the backend's default mount point with the given mount options
  // (the argument vector of a mount request, each entry one option).
  virtual void mount(const std::string& bsdName, const std::vector<std::string>& options,
                     Completion done) = 0;
  virtual void unmount(const std::string& bsdName, bool force, Completion done) = 0;
  // Ejects removable media or detaches a loop device.
  virtual void eject(const std::string& bsdName, Completion done) = 0;
  // Sets the volume label.
  virtual void rename(const std::string& bsdName, const std::string& name, Completion done) = 0;

 private:
  DiskStore store_;
};

using BackendPtr = std::shared_ptr<Backend>;

// The backend that DASessionCreate() uses: the one installed last, else the
// process's udisks2 backend (made on first use).
BackendPtr defaultBackend();
// Installs the backend of later sessions (nullptr: back to udisks2).
void installBackend(BackendPtr backend);

}  // namespace platform::diskarb
