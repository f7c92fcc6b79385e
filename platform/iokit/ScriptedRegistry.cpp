// A registry described by data.
#include "platform/iokit/ScriptedRegistry.hpp"

namespace platform::iokit {

void ScriptedRegistry::setEntry(const std::string& path, plist::Dictionary properties) {
  std::lock_guard lock(mutex_);
  // Replaces the entry's whole dictionary; properties not in the new one are dropped.
  entries_[path] = std::move(properties);
}

void ScriptedRegistry::setProperty(const std::string& path, const std::string& key,
                                   plist::Value value) {
  std::lock_guard lock(mutex_);
  // operator[] creates an empty entry first when the path is new.
  entries_[path][key] = std::move(value);
}

void ScriptedRegistry::removeEntry(const std::string& path) {
  std::lock_guard lock(mutex_);
  entries_.erase(path);
}

std::optional<std::string> ScriptedRegistry::resolve(std::string_view path) const {
  std::lock_guard lock(mutex_);
  // std::less<> lets the string_view be looked up without building a string; paths match only byte
  // for byte, with no canonical form.
  auto it = entries_.find(path);
  if (it == entries_.end()) return std::nullopt;
  return it->first;
}

Result<plist::Dictionary> ScriptedRegistry::properties(const std::string& entryPath) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(entryPath);
  if (it == entries_.end()) {
    // This is what an entry gets after removeEntry, which lets tests simulate a disk that
    // disappears.
    return Error("The registry entry " + entryPath + " is gone.", kIOReturnNotFound);
  }
  return it->second;
}

}  // namespace platform::iokit
