// The machine's identity for the platform UUID (IOPlatformUUID): an id of this
// application derived from /etc/machine-id with
// sd_id128_get_machine_app_specific, so the raw machine id never leaves the
// machine and other programs' ids cannot be linked to ours.
#pragma once

#include <optional>
#include <string>

namespace platform::iokit {

// Upper-case 8-4-4-4-12 text; none when the machine has no readable machine id.
std::optional<std::string> platformUuid();

}  // namespace platform::iokit
