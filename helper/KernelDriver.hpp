// The NTFS driver's kernel side, in place of the kernel extension: the file
// system type it provides (listed in /proc/filesystems once it is there) and
// the kernel module behind it, loaded with libkmod when it is not built in.
// That configured module is the only one the helper ever loads: no module
// file and no other module name comes from a caller.
// Loaded "extensions" are the kernel's modules (/proc/modules) plus the
// driver's kernel side when it is built in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "helper/HelperConfiguration.hpp"
#include "platform/plist/Value.hpp"

namespace helper {

struct KernelPaths {
  std::string fileSystems = "/proc/filesystems";
  std::string modules = "/proc/modules";
};

class KernelDriver {
 public:
  KernelDriver(const HelperConfiguration& configuration, KernelPaths paths = {});

  // True when the kernel offers the driver's file system type now.
  bool isAvailable() const;

  // True when the name is the driver's: its configured module name or the
  // identifier the application uses for it.
  bool namesDriver(const std::string& name) const;

  // The OSReturn of loading the driver's kernel side under that name;
  // kOSKextReturnSystemPolicy, and nothing loaded, for any other name.
  // Success without loading anything while the kernel already offers the
  // file system. When `mayLoad` is false (the caller was authorised only to
  // read the driver's state) nothing is loaded: a driver that is not there
  // gives kOSKextReturnNotPrivileged.
  std::uint32_t load(const std::string& name, bool mayLoad = true) const;

  // identifier -> {CFBundleIdentifier, OSBundleStarted, ...}; none when the
  // kernel's lists cannot be read at all.
  std::optional<platform::plist::Dictionary> loadedInfos(
      const std::optional<std::string>& identifier) const;

 private:
  std::uint32_t loadModuleNamed(const std::string& name) const;

  HelperConfiguration configuration_;
  KernelPaths paths_;
};

}  // namespace helper
