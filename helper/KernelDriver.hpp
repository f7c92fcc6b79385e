// The NTFS driver's kernel side, in place of the kernel extension: the file
// system type it provides (listed in /proc/filesystems once it is there) and
// the kernel module behind it, loaded with libkmod when it is not built in.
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

  // The OSReturn of loading the module file or driver folder at the path (a
  // bare name without a folder is taken as a module name).
  std::uint32_t loadAtPath(const std::string& path) const;
  // The OSReturn of loading the driver by its identifier (or a module name).
  std::uint32_t loadWithIdentifier(const std::string& identifier) const;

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
