// The outcome of a disk request (mount, unmount, eject, rename, eject of a
// mounted volume): success, or a DiskDisenterError saying why not.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/Result.hpp"

namespace app::disks {

class DiskDisenterError {
 public:
  // The cases in their order; the order is the error's code.
  enum class Kind {
    DADissenterError = 0,       // refused by disk arbitration, with its status
    nsworkspaceError = 1,       // the workspace's unmount-and-eject failed, with its text
    volumeNotMounted = 2,       // the volume has no mount point
    volumeHaveNoWholeDisk = 3,  // no known whole disk for the disk
  };

  // `statusString`: the dissenter's own text (the service's message, which
  // carries the file system's reason), kept when the dissenter has one.
  static DiskDisenterError daDissenter(std::int32_t status,
                                       std::optional<std::string> statusString = std::nullopt);
  static DiskDisenterError nsworkspace(std::string description);
  static DiskDisenterError volumeNotMounted();
  static DiskDisenterError volumeHaveNoWholeDisk();

  Kind kind() const { return kind_; }
  // The disk-arbitration status (DADissenterError only, else 0).
  std::int32_t status() const { return status_; }
  // The workspace's own text (nsworkspaceError only, else empty).
  const std::string& workspaceDescription() const { return workspaceDescription_; }
  // The dissenter's text (DADissenterError only; nothing when it had none).
  const std::optional<std::string>& statusString() const { return statusString_; }

  // "Quellon_Pro.DiskDisenterError".
  static const std::string& domain();
  // The position of the case.
  int code() const { return static_cast<int>(kind_); }
  // The dissenter's text when it has one; else the generic text built from
  // domain and code:
  // "The operation couldn’t be completed. (Quellon_Pro.DiskDisenterError error 0.)"
  std::string localizedDescription() const;
  // As a platform error: the text above (with the status or the workspace's
  // text added in parentheses where the case carries one) and the code.
  platform::Error asError() const;

  friend bool operator==(const DiskDisenterError&, const DiskDisenterError&) = default;

 private:
  DiskDisenterError(Kind kind, std::int32_t status, std::string description,
                    std::optional<std::string> statusString = std::nullopt)
      : kind_(kind),
        status_(status),
        workspaceDescription_(std::move(description)),
        statusString_(std::move(statusString)) {}

  Kind kind_;
  std::int32_t status_ = 0;
  std::string workspaceDescription_;
  std::optional<std::string> statusString_;
};

// Success (no error) or failure with a DiskDisenterError.
class DiskResult {
 public:
  static DiskResult success() { return DiskResult(std::nullopt); }
  static DiskResult failure(DiskDisenterError error) { return DiskResult(std::move(error)); }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // The error of a failure; nothing for a success.
  const std::optional<DiskDisenterError>& error() const { return error_; }

 private:
  explicit DiskResult(std::optional<DiskDisenterError> error) : error_(std::move(error)) {}
  std::optional<DiskDisenterError> error_;
};

// The completion of a disk request.
using DiskCompletionHandler = std::function<void(const DiskResult& result)>;

// The text of a disk-arbitration status: the system's text for the code, or
// "Unknown kernel error " followed by the status as a signed decimal number.
std::string daReturnDescription(std::int32_t status);

}  // namespace app::disks
