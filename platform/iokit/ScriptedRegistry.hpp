// A registry described by data, in place of sysfs in unit tests (library
// platform_iokit_testing, which only tests link).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/iokit/Registry.hpp"

namespace platform::iokit {

class ScriptedRegistry : public RegistrySource {
 public:
  void setEntry(const std::string& path, plist::Dictionary properties);
  // Sets one property of an entry, creating the entry when needed.
  void setProperty(const std::string& path, const std::string& key, plist::Value value);
  void removeEntry(const std::string& path);

  std::optional<std::string> resolve(std::string_view path) const override;
  Result<plist::Dictionary> properties(const std::string& entryPath) const override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, plist::Dictionary, std::less<>> entries_;
};

}  // namespace platform::iokit
