// Localised texts of PrivilegedDiskOperationError.
#include "app/helperclient/PrivilegedDiskOperationError.hpp"

#include <string_view>
#include <utility>

namespace app::helperclient {

namespace {

// Fills a format with one object placeholder: the first "%@" becomes `arg`,
// "%%" becomes "%"; anything else is kept as written.
std::string formatWithOneObject(std::string_view format, std::string_view arg) {
  // Example: the format "Failed: %@ (100%%)" with arg "busy" gives "Failed: busy (100%)".
  std::string out;
  out.reserve(format.size() + arg.size());
  bool filled = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      // Only the first "%@" takes the argument. A second "%@" is copied as written.
      if (format[i + 1] == '@' && !filled) {
        out += arg;
        filled = true;
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    // Any other "%" sequence, such as "%d", and a lone "%" at the end are copied unchanged.
    out += format[i];
  }
  return out;
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  // An empty pattern would match at every position and never let the loop end, so it returns
  // before searching.
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

PrivilegedDiskOperationError PrivilegedDiskOperationError::CommandFaileWithError(
    std::optional<std::string> output) {
  return {Kind::CommandFaileWithError, std::move(output), {}};
}

PrivilegedDiskOperationError PrivilegedDiskOperationError::Installed3rdParty(
    std::vector<std::string> driverPaths) {
  return {Kind::Installed3rdParty, std::nullopt, std::move(driverPaths)};
}

PrivilegedDiskOperationError PrivilegedDiskOperationError::of(Kind kind) {
  // For CommandFaileWithError this gives no output, and for Installed3rdParty an empty path list.
  return {kind, std::nullopt, {}};
}

const char* PrivilegedDiskOperationError::localizationKey(Kind kind) {
  switch (kind) {
    case Kind::CommandFaileWithError:
      return "PrivilegedDiskOperationError.CommandFaileWithError";
    case Kind::Installed3rdParty:
      // Installed3rdParty uses a key outside this type's "PrivilegedDiskOperationError." prefix,
      // so its text is whatever is stored under that key.
      return "CompatibilityCheckViewController.centerText";
    case Kind::XPCConnectionError:
      return "PrivilegedDiskOperationError.XPCConnectionError";
    case Kind::SystemDiskError:
      return "PrivilegedDiskOperationError.SystemDiskError";
    case Kind::DiskNotWriable:
      return "PrivilegedDiskOperationError.DiskNotWriable";
    case Kind::DiskHasNotBSDName:
      return "PrivilegedDiskOperationError.DiskHasNotBSDName";
    case Kind::DriverNotInstalled:
      return "PrivilegedDiskOperationError.DriverNotInstalled";
    case Kind::NOFullDiskAccess:
      return "PrivilegedDiskOperationError.NOFullDiskAccess";
    case Kind::UnmountFailed:
      return "PrivilegedDiskOperationError.UnmountFailed";
    case Kind::NotAuthorized:
      return "PrivilegedDiskOperationError.NotAuthorized";
  }
  // This is reached only for a Kind value outside the listed cases.
  return "";
}

std::string PrivilegedDiskOperationError::errorDescription() const {
  // This delegates to the bundle overload with the main bundle.
  return errorDescription(*platform::foundation::Bundle::mainBundle());
}

std::string PrivilegedDiskOperationError::errorDescription(
    const platform::foundation::Bundle& bundle) const {
  const char* key = localizationKey(kind_);
  switch (kind_) {
    case Kind::CommandFaileWithError: {
      const std::string format = bundle.localizedString(key, "Action Failed, Error is: %@");
      const std::string detail =
          output_ ? *output_ : bundle.localizedString("PrivilegedDiskOperationError.unkown");
      // Example: output "busy" with the format "Action Failed, Error is: %@" gives "Action Failed,
      // Error is: busy". Without output, the localised unknown-error text is filled in instead.
      return formatWithOneObject(format, detail);
    }
    case Kind::Installed3rdParty: {
      std::string text = bundle.localizedString(key);
      std::string list;
      // Paths are joined with newlines and no trailing newline, so ["/a", "/b"] gives "/a\n/b".
      // That list replaces every "$DRIVER_LIST$" in the text, and an empty list removes the
      // marker.
      for (std::size_t i = 0; i < driverPaths_.size(); ++i) {
        if (i > 0) list += '\n';
        list += driverPaths_[i];
      }
      replaceAll(text, "$DRIVER_LIST$", list);
      return text;
    }
    case Kind::XPCConnectionError:
      return bundle.localizedString(
          key, "Unable to communicate with Helper Application, please reinstall.");
    // The remaining cases carry no payload, so their text is the plain lookup of their key.
    default:
      return bundle.localizedString(key);
  }
}

platform::Error PrivilegedDiskOperationError::asError() const {
  // The code is the Kind's position, so NOFullDiskAccess gives 7.
  return platform::Error(errorDescription(), code());
}

}  // namespace app::helperclient
