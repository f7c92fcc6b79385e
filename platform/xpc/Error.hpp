// The errors an XPC connection reports to a proxy's error handler, with the
// platform's NSXPCConnection error codes.
#pragma once

#include <functional>

#include "platform/core/Result.hpp"

namespace platform::xpc {

// NSXPCConnectionInterrupted: the other side went away while a message was
// outstanding (the helper exited or was killed); the connection stays usable
// and the service is started again by the next message.
inline constexpr int kConnectionInterrupted = 4097;
// NSXPCConnectionInvalid: the service cannot be reached, refused the
// connection, or the connection was invalidated.
inline constexpr int kConnectionInvalid = 4099;
// NSXPCConnectionReplyInvalid: a reply that does not match the method.
inline constexpr int kConnectionReplyInvalid = 4101;

// Called at most once per message, instead of its reply.
using ErrorHandler = std::function<void(const Error& error)>;

}  // namespace platform::xpc
