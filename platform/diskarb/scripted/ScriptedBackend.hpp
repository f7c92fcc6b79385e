// A disk backend described by data, for unit tests: the test adds and removes
// disks, changes their facts, and decides how each request ends and when.
// Sessions on it behave exactly as on udisks2 (same description mapping, same
// ordering and completion rules).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/diskarb/Backend.hpp"
#include "platform/diskarb/DiskFacts.hpp"
#include "platform/diskarb/Return.hpp"
#include "platform/iokit/ScriptedRegistry.hpp"

namespace platform::diskarb::scripted {

enum class Operation { Mount, Unmount, Eject, Rename };

// One request as the backend received it.
struct Call {
  Operation operation = Operation::Mount;
  std::string bsdName;
  std::vector<std::string> options;  // mount options
  bool force = false;                // unmount
  std::string name;                  // rename
};

// How a request ends: success applies its effect to the scripted disks (mount
// sets a mount point, unmount clears it, rename sets the label, eject removes
// the whole disk and its partitions); failure leaves them unchanged.
struct Outcome {
  DAReturn status = kDAReturnSuccess;
  std::string message;
  static Outcome success() { return {}; }
  static Outcome failure(DAReturn status, std::string message) {
    return {status, std::move(message)};
  }
};

class ScriptedBackend : public Backend, public std::enable_shared_from_this<ScriptedBackend> {
 public:
  static std::shared_ptr<ScriptedBackend> create();
  ~ScriptedBackend() override;

  // Makes this backend the one of new sessions (installBackend) and its
  // registry the IORegistry source (platform::iokit::setRegistrySource).
  void install();
  // Puts back the udisks2 backend and the sysfs registry.
  static void uninstall();

  // ---- disks ----
  // Facts for a whole disk or partition with sensible defaults; a partition
  // names its whole disk. Fill more fields before adding as a test needs.
  static DiskFacts wholeDisk(std::string bsdName, std::uint64_t size = 1 << 30);
  static DiskFacts loopDisk(std::string bsdName, std::string backingFile,
                            std::uint64_t size = 1 << 30);
  static DiskFacts volume(std::string bsdName, const DiskFacts& whole, unsigned number,
                          std::string fsType, std::string label);

  // Adds or replaces a disk (appeared, or description changed); also keeps
  // the registry entries of its media path ("Open", sizes ...) and, for a loop,
  // of its parent entry ("image-path") up to date.
  void put(DiskFacts facts);
  // Changes a present disk's facts in place (description changed).
  void change(const std::string& bsdName, const std::function<void(DiskFacts&)>& edit);
  // Removes a disk (disappeared).
  void remove(const std::string& bsdName);
  std::optional<DiskFacts> facts(const std::string& bsdName) const;

  // ---- requests ----
  // The outcome of the next request of `operation` on `bsdName` (queued:
  // each scripted outcome serves one request, in order); without one, a
  // request succeeds.
  void script(Operation operation, const std::string& bsdName, Outcome outcome);
  // While held, requests are recorded but not answered until `release`.
  void hold(bool held);
  // Answers the oldest (or every) held request; returns how many.
  std::size_t release(std::size_t count = SIZE_MAX);
  std::size_t pending() const;
  // Every request received so far, in order.
  std::vector<Call> calls() const;

  // The registry the backend keeps in step with its disks.
  const std::shared_ptr<iokit::ScriptedRegistry>& registry() const { return registry_; }

  void mount(const std::string& bsdName, const std::vector<std::string>& options,
             Completion done) override;
  void unmount(const std::string& bsdName, bool force, Completion done) override;
  void eject(const std::string& bsdName, Completion done) override;
  void rename(const std::string& bsdName, const std::string& name, Completion done) override;

 private:
  ScriptedBackend();
  struct Held {
    Call call;
    Completion done;
  };
  void receive(Call call, Completion done);
  void answer(const Call& call, const Completion& done);
  void apply(const Call& call);
  void syncRegistry(const DiskFacts& facts);

  mutable std::mutex mutex_;
  std::map<std::string, DiskFacts> disks_;
  std::map<std::pair<Operation, std::string>, std::deque<Outcome>> scripts_;
  std::deque<Held> held_;
  std::vector<Call> calls_;
  bool holding_ = false;
  std::shared_ptr<iokit::ScriptedRegistry> registry_;
};

}  // namespace platform::diskarb::scripted
