// The kernel-extension status codes (OSReturn values of the kext system)
// that the helper replies, how a load result becomes a KernelInstallState,
// and how a Linux module-loading errno becomes one of these codes.
#pragma once

#include <cstdint>

#include "shared/KernelInstallState.hpp"

namespace helper::kext {

// The kext subsystem's error space: system 0x37, subsystem 1, code 0x8000+n.
constexpr std::uint32_t kextError(std::uint32_t code) { return 0xdc008000u | code; }

inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kInternalError = kextError(0x01);
inline constexpr std::uint32_t kNoMemory = kextError(0x02);
inline constexpr std::uint32_t kNotPrivileged = kextError(0x04);
inline constexpr std::uint32_t kInvalidArgument = kextError(0x05);
inline constexpr std::uint32_t kNotFound = kextError(0x06);
inline constexpr std::uint32_t kNotAKext = kextError(0x0b);
inline constexpr std::uint32_t kDependencies = kextError(0x0e);
inline constexpr std::uint32_t kNotLoadable = kextError(0x13);
inline constexpr std::uint32_t kLinkError = kextError(0x16);
inline constexpr std::uint32_t kInUse = kextError(0x18);
inline constexpr std::uint32_t kSystemPolicy = kextError(0x1b);

struct LoadReply {
  std::uint64_t state;      // a KernelInstallState value
  std::int32_t kextReturn;  // the OSReturn bit pattern
};

// The state table of the load operations.
LoadReply mapLoadResult(std::uint32_t osReturn);

// A module load that failed with errno (0: loaded or already there).
std::uint32_t osReturnForErrno(int error);

}  // namespace helper::kext
