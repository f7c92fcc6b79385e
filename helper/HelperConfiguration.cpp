/*
 * Turns a property-list dictionary into a HelperConfiguration. It starts from the struct's
 * defaults and overwrites only keys that are present with the expected type. fromValue never
 * fails: malformed entries are skipped and the defaults stay. load judges the file with lstat
 * before parsing. The file must be a regular file, with a link refused rather than followed, owned
 * by uid 0 and writable by neither group nor others.
 */
#include "helper/HelperConfiguration.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/plist/File.hpp"

namespace helper {

namespace {

// A missing key or a value that is not a string leaves out unchanged, so the default stays.
void readString(const platform::plist::Value& dict, std::string_view key, std::string& out) {
  if (const auto* v = dict.find(key))
    if (const auto* s = v->string()) out = *s;
}

// A present array replaces the whole default list, even when empty. Items that are not strings are
// dropped, so ["ntfs", 3] gives {"ntfs"}.
void readStrings(const platform::plist::Value& dict, std::string_view key,
                 std::vector<std::string>& out) {
  const auto* v = dict.find(key);
  if (v == nullptr || v->array() == nullptr) return;
  out.clear();
  for (const auto& item : *v->array())
    if (const auto* s = item.string()) out.push_back(*s);
}

std::vector<std::string> strings(const platform::plist::Value& value) {
  std::vector<std::string> out;
  if (const auto* items = value.array())
    for (const auto& item : *items)
      if (const auto* s = item.string()) out.push_back(*s);
  return out;
}

}  // namespace

// An unbound operation gets one static empty vector, so the reference it returns stays valid.
const std::vector<std::string>& HelperConfiguration::programsFor(std::string_view operation) const {
  static const std::vector<std::string> none;
  const auto it = programs.find(operation);
  return it == programs.end() ? none : it->second;
}

HelperConfiguration HelperConfiguration::fromValue(const platform::plist::Value& value) {
  HelperConfiguration c;
  // A binding that is not an array maps its operation to an empty list, which allows no program.
  if (const auto* bindings = value.find("Programs"); bindings && bindings->dictionary())
    for (const auto& [operation, paths] : *bindings->dictionary())
      c.programs[operation] = strings(paths);
  if (const auto* tests = value.find("FullDiskAccessTests"); tests && tests->array())
    for (const auto& test : *tests->array()) {
      const auto* program = test.find("Program");
      const auto* arguments = test.find("Arguments");
      // A test without a string Program or an array Arguments is dropped whole.
      if (program == nullptr || program->string() == nullptr || arguments == nullptr ||
          arguments->array() == nullptr)
        continue;
      c.fullDiskAccessTests.push_back({*program->string(), strings(*arguments)});
    }
  readStrings(value, "InstalledDriverPaths", c.installedDriverPaths);
  readString(value, "MountRoot", c.mountRoot);
  readStrings(value, "RemovableRoots", c.removableRoots);
  readStrings(value, "LinkRoots", c.linkRoots);
  readString(value, "PolkitAction", c.polkitAction);
  readString(value, "PolkitReadAction", c.polkitReadAction);
  readString(value, "KernelFileSystem", c.kernelFileSystem);
  readString(value, "KernelModule", c.kernelModule);
  readString(value, "DriverBundleIdentifier", c.driverBundleIdentifier);
  readString(value, "SettingsRoot", c.settingsRoot);
  readString(value, "KernelLogPath", c.kernelLogPath);
  readStrings(value, "KernelLogWords", c.kernelLogWords);
  // A value that is not an integer or lies outside 0 to 86400 keeps the default 60; for example,
  // 90000 is ignored.
  if (const auto* v = value.find("IdleExitSeconds"))
    if (auto seconds = v->integer(); seconds && *seconds >= 0 && *seconds <= 24 * 3600)
      c.idleExitSeconds = *seconds;
  return c;
}

platform::Result<HelperConfiguration> HelperConfiguration::load(const std::filesystem::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0)
    return platform::Error("configuration " + path.string() + ": " + std::strerror(errno), errno);
  if (!S_ISREG(st.st_mode))
    return platform::Error("configuration " + path.string() + " is not a regular file");
  // The owner and write bits come from the same lstat result as the type check; for example, mode
  // 0664 is refused for its group write bit.
  if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return platform::Error("configuration " + path.string() +
                           " must be owned by root and writable by root alone");
  auto value = platform::plist::readFile(path);
  if (!value.ok())
    return platform::Error("configuration " + path.string() + ": " + value.error().message);
  if (!value->isDictionary())
    return platform::Error("configuration " + path.string() + " is not a dictionary");
  return fromValue(*value);
}

}  // namespace helper
