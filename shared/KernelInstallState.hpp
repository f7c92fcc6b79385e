// The state of the NTFS driver's kernel side after a load attempt, as the
// helper replies it and the application reacts to it.
#pragma once

#include <cstdint>
#include <optional>

namespace shared {

enum class KernelInstallState : std::uint32_t {
  internalError = 0,  // the load returned the internal-error status
  systemPolicy = 1,   // the load was refused by system policy (not approved)
  loaded = 2,         // loaded, or loaded already
  notLoadable = 3,    // the load returned the not-loadable status
  failed = 4,         // any other failure, or the helper was unreachable
};

// The state of a raw value from the helper; none for a value outside the table.
constexpr std::optional<KernelInstallState> kernelInstallStateFromRaw(std::uint64_t raw) {
  if (raw > static_cast<std::uint64_t>(KernelInstallState::failed)) return std::nullopt;
  return static_cast<KernelInstallState>(raw);
}

}  // namespace shared
