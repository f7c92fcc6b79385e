// DiskDisenterError's cases, its generic text, and the text of a status code.
#include "app/disks/DiskDisenterError.hpp"

#include "platform/diskarb/Return.hpp"

namespace app::disks {

DiskDisenterError DiskDisenterError::daDissenter(std::int32_t status,
                                                 std::optional<std::string> statusString) {
  // An empty text is treated as no text. localizedDescription therefore falls back to the generic
  // sentence, for example "... (Quellon_Pro.DiskDisenterError error 0.)".
  if (statusString && statusString->empty()) statusString.reset();
  return DiskDisenterError(Kind::DADissenterError, status, {}, std::move(statusString));
}

DiskDisenterError DiskDisenterError::nsworkspace(std::string description) {
  return DiskDisenterError(Kind::nsworkspaceError, 0, std::move(description));
}

DiskDisenterError DiskDisenterError::volumeNotMounted() {
  return DiskDisenterError(Kind::volumeNotMounted, 0, {});
}

DiskDisenterError DiskDisenterError::volumeHaveNoWholeDisk() {
  return DiskDisenterError(Kind::volumeHaveNoWholeDisk, 0, {});
}

const std::string& DiskDisenterError::domain() {
  static const std::string name = "Quellon_Pro.DiskDisenterError";
  return name;
}

std::string DiskDisenterError::localizedDescription() const {
  // The dissenter's own text replaces the generic sentence entirely, so it does not mention the
  // domain or the code.
  if (statusString_) return *statusString_;
  return "The operation couldn\u2019t be completed. (" + domain() + " error " +
         std::to_string(code()) + ".)";
}

platform::Error DiskDisenterError::asError() const {
  std::string message = localizedDescription();
  switch (kind_) {
    case Kind::DADissenterError:
      // For example, an nsworkspace error built with "busy" yields the generic sentence with
      // "error 1.)", followed by " (busy)". A dissenter error gets the status text appended in the
      // same way.
      message += " (" + daReturnDescription(status_) + ")";
      break;
    case Kind::nsworkspaceError:
      message += " (" + workspaceDescription_ + ")";
      break;
    case Kind::volumeNotMounted:
    case Kind::volumeHaveNoWholeDisk:
      break;
  }
  return platform::Error(std::move(message), code());
}

std::string daReturnDescription(std::int32_t status) {
  // When the system has no text for a status, the number is printed signed, so a status of -5
  // gives "Unknown kernel error -5".
  if (auto text = platform::diskarb::DAReturnCopyText(status)) return *text;
  return "Unknown kernel error " + std::to_string(status);
}

}  // namespace app::disks
