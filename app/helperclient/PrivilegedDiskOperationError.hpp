// The errors of the disk operations that go through the privileged helper
// (erase, repair, the Full Disk Access test), with their localised texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/core/Result.hpp"
#include "platform/foundation/Bundle.hpp"

namespace app::helperclient {

class PrivilegedDiskOperationError {
 public:
  // The cases in their order; the order is the error's code.
  enum class Kind {
    CommandFaileWithError = 0,  // the helper's tool failed, with its output if any
    Installed3rdParty = 1,      // other drivers are installed, with their paths
    XPCConnectionError = 2,     // the connection to the helper failed
    SystemDiskError = 3,        // the disk is the system disk
    DiskNotWriable = 4,         // the disk cannot be written
    DiskHasNotBSDName = 5,      // the disk has no BSD name
    DriverNotInstalled = 6,     // the NTFS driver is missing
    NOFullDiskAccess = 7,       // the helper lacks full access to disks
    UnmountFailed = 8,          // the unmount before the operation failed
    NotAuthorized = 9,          // the helper refused this user (polkit, a dismissed prompt)
  };

  static PrivilegedDiskOperationError CommandFaileWithError(std::optional<std::string> output);
  static PrivilegedDiskOperationError Installed3rdParty(std::vector<std::string> driverPaths);
  // A case without payload (any case; a payload case gets an empty payload).
  static PrivilegedDiskOperationError of(Kind kind);

  Kind kind() const { return kind_; }
  // The tool output of CommandFaileWithError; none otherwise or without output.
  const std::optional<std::string>& output() const { return output_; }
  // The driver paths of Installed3rdParty.
  const std::vector<std::string>& driverPaths() const { return driverPaths_; }

  // The localised text from the main bundle's default strings table.
  std::string errorDescription() const;
  std::string errorDescription(const platform::foundation::Bundle& bundle) const;
  // The same text; the error's localized description.
  std::string localizedDescription() const { return errorDescription(); }

  int code() const { return static_cast<int>(kind_); }
  // As a platform error: the localised text and the code.
  platform::Error asError() const;

  // The localisation key of a case.
  static const char* localizationKey(Kind kind);

  friend bool operator==(const PrivilegedDiskOperationError&,
                         const PrivilegedDiskOperationError&) = default;

 private:
  PrivilegedDiskOperationError(Kind kind, std::optional<std::string> output,
                               std::vector<std::string> driverPaths)
      : kind_(kind), output_(std::move(output)), driverPaths_(std::move(driverPaths)) {}

  Kind kind_;
  std::optional<std::string> output_;
  std::vector<std::string> driverPaths_;
};

}  // namespace app::helperclient
