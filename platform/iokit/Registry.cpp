// Registry lookups through the installed source.
#include <mutex>

#include "platform/iokit/Registry.hpp"

namespace platform::iokit {

namespace {

// Never destroyed: disk callbacks on the global queue may still look disks
// up while the process exits and runs its static destructors.
std::mutex& sourceMutex() {
  // Allocated once and never freed, like the mutex above, so the installed source outlives static
  // destruction while late disk callbacks still call registrySource().
  static auto* const mutex = new std::mutex;
  return *mutex;
}

std::shared_ptr<const RegistrySource>& currentSource() {
  static auto* const source = new std::shared_ptr<const RegistrySource>;
  return *source;
}

}  // namespace

std::shared_ptr<const RegistrySource> registrySource() {
  std::lock_guard lock(sourceMutex());
  // The sysfs default is created lazily and under the lock, so concurrent first callers share one
  // instance; this also runs again after setRegistrySource(nullptr).
  if (!currentSource()) currentSource() = makeSysfsRegistrySource();
  // Hands back a shared copy, so a caller keeps using the same source even if another thread
  // replaces it meanwhile.
  return currentSource();
}

void setRegistrySource(std::shared_ptr<const RegistrySource> source) {
  std::lock_guard lock(sourceMutex());
  currentSource() = std::move(source);
}

IORegistryEntry IORegistryEntryFromPath(std::string_view path) {
  auto source = registrySource();
  auto resolved = source->resolve(path);
  if (!resolved) return {};
  // The entry keeps the source it was resolved against, so its properties come from that source
  // even after setRegistrySource installs another.
  return IORegistryEntry(std::move(source), std::move(*resolved));
}

Result<plist::Dictionary> IORegistryEntryCreateCFProperties(const IORegistryEntry& entry) {
  if (!entry) return Error("No registry entry.", kIOReturnBadArgument);
  return entry.source()->properties(entry.path());
}

std::optional<plist::Value> IORegistryEntryCreateCFProperty(const IORegistryEntry& entry,
                                                            std::string_view key) {
  auto properties = IORegistryEntryCreateCFProperties(entry);
  // Every error, including kIOReturnNotFound for an entry that went away, becomes an empty result
  // here.
  if (!properties.ok()) return std::nullopt;
  auto it = properties->find(key);
  if (it == properties->end()) return std::nullopt;
  return it->second;
}

}  // namespace platform::iokit
