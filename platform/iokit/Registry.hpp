// The IORegistry of disks: entries looked up by path and their properties.
// Backed by sysfs: the path of an entry is "IOService:" followed by a sysfs
// directory (the form that the disk descriptions' media and device paths
// carry). A block device's entry has "Open" (1 while it or any of its
// partitions is mounted, from /proc/self/mountinfo), "BSD Name",
// "BSD Major", "BSD Minor", "Size", "Preferred Block Size", "Whole", "Leaf",
// "Removable", "Writable" and "Partition ID" (partitions); a loop device's
// entry also has "image-path" (data: the backing file's path) and
// "autoclear". A scripted source (ScriptedRegistry.hpp, in the
// platform_iokit_testing library) replaces sysfs in unit tests.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Result.hpp"
#include "platform/plist/Value.hpp"

namespace platform::iokit {

// Status codes of the registry calls (kern_return_t / IOReturn values).
using kern_return_t = int;
inline constexpr kern_return_t KERN_SUCCESS = 0;
inline constexpr kern_return_t kIOReturnNotFound = static_cast<int>(0xE00002F0);
inline constexpr kern_return_t kIOReturnBadArgument = static_cast<int>(0xE00002C2);

// Where entries and their properties come from.
class RegistrySource {
 public:
  virtual ~RegistrySource() = default;
  // The canonical path of the entry at `path`, or nothing when there is none.
  virtual std::optional<std::string> resolve(std::string_view path) const = 0;
  // The properties of a resolved entry; an error when they cannot be read.
  virtual Result<plist::Dictionary> properties(const std::string& entryPath) const = 0;
};

// An entry obtained from the registry (io_registry_entry_t). Empty when the
// lookup found nothing (IO_OBJECT_NULL).
class IORegistryEntry {
 public:
  IORegistryEntry() = default;
  IORegistryEntry(std::shared_ptr<const RegistrySource> source, std::string path)
      : source_(std::move(source)), path_(std::move(path)) {}
  explicit operator bool() const { return source_ != nullptr; }
  const std::string& path() const { return path_; }
  const std::shared_ptr<const RegistrySource>& source() const { return source_; }

 private:
  std::shared_ptr<const RegistrySource> source_;
  std::string path_;
};

// The entry at `path` ("IOService:/sys/devices/..."); empty when none exists
// or the path leaves the registry.
IORegistryEntry IORegistryEntryFromPath(std::string_view path);
// All properties of an entry: KERN_SUCCESS and the dictionary, or an error
// whose code is an IOReturn (kIOReturnNotFound when the entry went away).
Result<plist::Dictionary> IORegistryEntryCreateCFProperties(const IORegistryEntry& entry);
// One property; nothing when the entry or property is missing.
std::optional<plist::Value> IORegistryEntryCreateCFProperty(const IORegistryEntry& entry,
                                                            std::string_view key);

// The source that IORegistryEntryFromPath uses (sysfs by default).
std::shared_ptr<const RegistrySource> registrySource();
// Replaces it (nullptr: back to sysfs at "/sys" and "/proc/self/mountinfo").
void setRegistrySource(std::shared_ptr<const RegistrySource> source);

// The sysfs source. `sysfsRoot` and `mountInfo` can point at a prepared tree
// (tests); paths never resolve outside `sysfsRoot`.
std::shared_ptr<const RegistrySource> makeSysfsRegistrySource(
    std::string sysfsRoot = "/sys", std::string mountInfo = "/proc/self/mountinfo");

}  // namespace platform::iokit
