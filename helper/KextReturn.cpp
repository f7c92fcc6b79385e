/*
 * Translates load outcomes for replies: an OSReturn becomes a KernelInstallState with the code
 * echoed back, and a module-loading errno becomes an OSReturn.
 */
#include "helper/KextReturn.hpp"

#include <cerrno>

namespace helper::kext {

LoadReply mapLoadResult(std::uint32_t osReturn) {
  using shared::KernelInstallState;
  KernelInstallState state;
  switch (osReturn) {
    case kInternalError:
      state = KernelInstallState::internalError;
      break;
    case kSystemPolicy:
      state = KernelInstallState::systemPolicy;
      break;
    case kSuccess:
      state = KernelInstallState::loaded;
      break;
    case kNotLoadable:
      state = KernelInstallState::notLoadable;
      break;
    // Every other code, such as kNotFound or kNotPrivileged, reports failed, while the code itself
    // still reaches the caller in kextReturn.
    default:
      state = KernelInstallState::failed;
      break;
  }
  // The cast keeps the bit pattern, so error codes such as 0xdc00801b arrive as negative int32
  // values.
  return {static_cast<std::uint64_t>(state), static_cast<std::int32_t>(osReturn)};
}

std::uint32_t osReturnForErrno(int error) {
  switch (error) {
    case 0:
    case EEXIST:  // already loaded
      return kSuccess;
    case EPERM:  // module loading locked down, or the signature is refused
    case EKEYREJECTED:
    case EKEYREVOKED:
    case EKEYEXPIRED:
    case ENOKEY:
      return kSystemPolicy;
    case ENOEXEC:  // not a module for this kernel
    case EINVAL:
      return kNotLoadable;
    case ENOENT:
      return kNotFound;
    case ENOMEM:
      return kNoMemory;
    case EACCES:
      return kNotPrivileged;
    case EBUSY:
      return kInUse;
    // Any errno not listed, for example EIO, becomes an internal error.
    default:
      return kInternalError;
  }
}

}  // namespace helper::kext
