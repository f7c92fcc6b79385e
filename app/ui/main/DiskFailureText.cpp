/*
 * Turns a failed disk request into two alert texts: a localised sentence chosen by the failure's
 * kind and, for dissenter errors, its status, and a details text made of the status description
 * plus the service's own text.
 */
#include "app/ui/main/DiskFailureText.hpp"

#include "app/ui/controls/Localizable.hpp"
#include "platform/diskarb/Return.hpp"

namespace ui {

namespace da = platform::diskarb;
using Kind = app::disks::DiskDisenterError::Kind;

std::string failureSentence(const app::disks::DiskDisenterError& error) {
  // The fallback key, kept by any kind or status not matched below, such as a workspace error, a
  // volume with no whole disk, or an unlisted status.
  const char* key = "DiskOperation.Failed.Other";
  if (error.kind() == Kind::volumeNotMounted) {
    key = "DiskOperation.Failed.NotMounted";
  } else if (error.kind() == Kind::DADissenterError) {
    switch (error.status()) {
      case da::kDAReturnBadArgument:
        key = "DiskOperation.Failed.BadArgument";
        break;
      case da::kDAReturnBusy:
      // Busy and exclusive access share one sentence, as do not-permitted and not-privileged
      // below.
      case da::kDAReturnExclusiveAccess:
        key = "DiskOperation.Failed.Busy";
        break;
      case da::kDAReturnNotPermitted:
      case da::kDAReturnNotPrivileged:
        key = "DiskOperation.Failed.NotPermitted";
        break;
      case da::kDAReturnNotWritable:
        key = "DiskOperation.Failed.NotWritable";
        break;
      case da::kDAReturnNotFound:
        key = "DiskOperation.Failed.NotFound";
        break;
      case da::kDAReturnNotMounted:
        key = "DiskOperation.Failed.NotMounted";
        break;
      default:
        break;
    }
  }
  return localized(key).toStdString();
}

std::string failureDetails(const app::disks::DiskDisenterError& error) {
  switch (error.kind()) {
    case Kind::DADissenterError: {
      std::string details = app::disks::daReturnDescription(error.status());
      // The service's text is added after a blank line only when it is present, non-empty and
      // differs from the status description, so the same line never shows twice.
      if (const auto& text = error.statusString(); text && !text->empty() && *text != details)
        details += "\n\n" + *text;
      return details;
    }
    case Kind::nsworkspaceError:
      return error.workspaceDescription();
    case Kind::volumeNotMounted:
    case Kind::volumeHaveNoWholeDisk:
      break;
  }
  // An unmounted volume or one with no whole disk gets empty details: the sentence says all there
  // is.
  return {};
}

}  // namespace ui
