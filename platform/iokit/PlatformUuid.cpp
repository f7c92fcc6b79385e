#include "platform/iokit/PlatformUuid.hpp"

#include <systemd/sd-id128.h>

#include <cstdio>

namespace platform::iokit {
namespace {

// This application's own key for deriving its machine id; fixed for good, so
// that the id stays the same across versions.
constexpr sd_id128_t kApplicationKey =
    SD_ID128_MAKE(e0, 3d, f2, 38, 56, 56, 44, f8, af, 8c, 2e, 19, d9, f2, aa, 37);

}  // namespace

std::optional<std::string> platformUuid() {
  sd_id128_t id;
  if (sd_id128_get_machine_app_specific(kApplicationKey, &id) < 0) return std::nullopt;
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", id.bytes[0],
                id.bytes[1], id.bytes[2], id.bytes[3], id.bytes[4], id.bytes[5], id.bytes[6],
                id.bytes[7], id.bytes[8], id.bytes[9], id.bytes[10], id.bytes[11], id.bytes[12],
                id.bytes[13], id.bytes[14], id.bytes[15]);
  return std::string(text);
}

}  // namespace platform::iokit
