// udisks2 and D-Bus errors to kDAReturn statuses.
#include <array>
#include <utility>

#include "platform/diskarb/udisks2/Errors.hpp"
#include "platform/diskarb/udisks2/Names.hpp"

namespace platform::diskarb::udisks2 {

// Scans the table in order and returns the first exact match. kErrorCancelled and kErrorFailed
// both map to the generic kDAReturnError, so the caller cannot tell them apart.
DAReturn statusForError(std::string_view errorName) {
  using namespace names;
  static constexpr std::array<std::pair<const char*, DAReturn>, 25> kTable{{
      {kErrorNotAuthorized, kDAReturnNotPrivileged},
      {kErrorNotAuthorizedCanObtain, kDAReturnNotPrivileged},
      {kErrorNotAuthorizedDismissed, kDAReturnNotPrivileged},
      {kDBusErrorAccessDenied, kDAReturnNotPrivileged},
      {kErrorDeviceBusy, kDAReturnBusy},
      {kErrorAlreadyMounted, kDAReturnBusy},
      {kErrorAlreadyUnmounting, kDAReturnBusy},
      {kErrorMountedByOtherUser, kDAReturnNotPermitted},
      {kErrorOptionNotPermitted, kDAReturnNotPermitted},
      {kErrorNotMounted, kDAReturnNotMounted},
      {kErrorNotSupported, kDAReturnUnsupported},
      {kErrorCancelled, kDAReturnError},
      {kErrorAlreadyCancelled, kDAReturnError},
      {kErrorTimedout, kDAReturnNotReady},
      {kErrorWouldWakeup, kDAReturnNotReady},
      {kErrorFailed, kDAReturnError},
      {kDBusErrorServiceUnknown, kDAReturnNotReady},
      {kDBusErrorNameHasNoOwner, kDAReturnNotReady},
      {kDBusErrorNoReply, kDAReturnNotReady},
      {kDBusErrorTimeout, kDAReturnNotReady},
      {kDBusErrorDisconnected, kDAReturnNotReady},
      {kDBusErrorNoServer, kDAReturnNotReady},
      {kDBusErrorUnknownObject, kDAReturnNotFound},
      {kDBusErrorUnknownMethod, kDAReturnNotFound},
      {kDBusErrorInvalidArgs, kDAReturnBadArgument},
  }};
  // A linear scan over 25 entries; names are compared as whole strings, case-sensitive.
  for (const auto& [name, status] : kTable) {
    if (errorName == name) return status;
  }
  // An unknown interface means the object lacks the capability, hence unsupported rather than not
  // found.
  if (errorName == kDBusErrorUnknownInterface) return kDAReturnUnsupported;
  // Local failures of the bus library carry an errno name.
  if (errorName == "System.Error.ETIMEDOUT") return kDAReturnNotReady;
  // Lost or refused bus connections count as a service that is not ready, the same as the D-Bus
  // no-owner and no-reply errors above.
  if (errorName == "System.Error.ENOTCONN" || errorName == "System.Error.ECONNRESET" ||
      errorName == "System.Error.ENOENT" || errorName == "System.Error.ECONNREFUSED") {
    return kDAReturnNotReady;
  }
  // Any other name, including an empty one, falls back to the generic error.
  return kDAReturnError;
}

}  // namespace platform::diskarb::udisks2
