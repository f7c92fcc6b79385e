// A helper request that was refused: the helper (or the bus) would not serve
// this caller for it, because polkit said no or its password prompt was
// dismissed. That is no failure of the helper or of the driver: the same
// request asks again the next time.
#pragma once

#include <optional>
#include <string>

#include "platform/core/Result.hpp"

namespace app::helperclient {

// The D-Bus error the helper answers a refused call with.
inline constexpr const char* kAccessDeniedErrorName = "org.freedesktop.DBus.Error.AccessDenied";

struct HelperRefusal {
  std::string reason;  // the helper's or the bus's words
  friend bool operator==(const HelperRefusal&, const HelperRefusal&) = default;
};

// The refusal an error of a helper request stands for; none for any other
// error (the helper unreachable, a broken reply, the bus gone). A connection
// reports a D-Bus error as "NAME: MESSAGE".
std::optional<HelperRefusal> refusalOf(const platform::Error& error);

}  // namespace app::helperclient
