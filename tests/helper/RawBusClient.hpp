// A bare D-Bus client on a socket of its own: connects to a bus address,
// authenticates with EXTERNAL, and writes and reads whole messages. No
// library state lives in the process, so the socket can be handed to a child
// that goes on using the connection after the process that connected is
// gone (which sd-bus refuses across fork). Messages carry string arguments
// only, which is all the tests need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Result.hpp"

namespace helper::systemtest {

// A method call's bytes, little-endian.
struct RawCall {
  std::uint32_t serial = 1;
  std::string destination;
  std::string path;
  std::string interface;
  std::string member;
  std::vector<std::string> stringArguments;
  bool noReplyExpected = false;
};
std::string encodeMethodCall(const RawCall& call);

struct RawMessage {
  int type = 0;  // 1 call, 2 return, 3 error, 4 signal
  std::uint32_t replySerial = 0;
  std::string errorName;
  std::string firstString;  // the body's first string argument, when it starts with one
};

// Connects to a "unix:path=" or "unix:abstract=" address and authenticates
// as the calling process's uid; the socket's descriptor.
platform::Result<int> connectAndAuthenticate(const std::string& address);
// Writes all of the bytes.
bool writeAll(int fd, const std::string& bytes);
// Reads the next message; none on end of file, a malformed message or when
// nothing arrives within the timeout.
std::optional<RawMessage> readMessage(int fd, int timeoutMs);
// Reads messages until the reply (return or error) to `serial`.
std::optional<RawMessage> readReplyTo(int fd, std::uint32_t serial, int timeoutMs);

}  // namespace helper::systemtest
