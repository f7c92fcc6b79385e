// The driver's sysctl "vfs.veltontfs.config.hibernate_check", kept as a
// small file tree under /run (one file per setting, named by the sysctl's
// dotted name: <root>/vfs/veltontfs/config/hibernate_check holding "1" or
// "0"), where the driver's mount side reads it. As with the sysctl, setting
// it fails with ENOENT while the driver's kernel side is not there.
#pragma once

#include <cstdint>
#include <string>

namespace helper {

inline constexpr const char* kHibernateCheckName = "vfs.veltontfs.config.hibernate_check";

class HibernateSetting {
 public:
  explicit HibernateSetting(std::string settingsRoot) : root_(std::move(settingsRoot)) {}

  // The file that holds a setting of the given dotted name.
  std::string fileFor(const std::string& name) const;
  // Writes the 64-bit value; 0 on success, else the errno.
  int write(const std::string& name, std::int64_t value, bool driverAvailable) const;

 private:
  std::string root_;
};

}  // namespace helper
