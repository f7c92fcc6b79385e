/*
 * Speaks the D-Bus wire protocol by hand over a Unix socket, little-endian only. Writer appends
 * values with the zero padding each type needs. encodeMethodCall fills one Writer with the string
 * body and another with the fixed header and fields, because the header needs the body's length
 * and signature. connectAndAuthenticate must complete the EXTERNAL handshake before writeAll sends
 * any message. readMessage and readReplyTo then parse incoming messages under one deadline per
 * call, keeping only the type, reply serial, error name and first string.
 */
#include "tests/helper/RawBusClient.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>

namespace helper::systemtest {

namespace {

// Padding is measured from the start of bytes, so a Writer must hold either a whole message or a
// body that will sit on an 8-byte boundary.
class Writer {
 public:
  // n must be nonzero; for example, size 13 with n 8 gets three zero bytes to reach 16.
  void align(std::size_t n) {
    while (bytes.size() % n != 0) bytes.push_back('\0');
  }
  void byte(std::uint8_t v) { bytes.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v) {
    align(4);
    for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // The length excludes the trailing NUL: "ab" gives 02 00 00 00 'a' 'b' 00.
  void string(const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    bytes += s;
    bytes.push_back('\0');
  }
  // Signatures carry a one-byte length and no alignment, so their length must fit in one byte.
  void signature(const std::string& s) {
    byte(static_cast<std::uint8_t>(s.size()));
    bytes += s;
    bytes.push_back('\0');
  }
  // A header field is an 8-aligned struct of a code, a one-character type signature and a value;
  // "g" values are marshalled as signatures and all others as strings.
  void field(std::uint8_t code, const char* type, const std::string& value) {
    align(8);
    byte(code);
    signature(type);
    if (std::strcmp(type, "g") == 0)
      signature(value);
    else
      string(value);
  }
  std::string bytes;
};

std::uint32_t readU32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

std::size_t alignUp(std::size_t at, std::size_t n) { return (at + n - 1) / n * n; }

// Waits for the descriptor to be readable; false on timeout.
bool readable(int fd, std::chrono::steady_clock::time_point deadline) {
  // The time left is truncated to whole milliseconds, so less than 1 ms left counts as timed out.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  if (left <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(left)) == 1;
}

// Every chunk waits on the same deadline, so the deadline bounds the total time; on failure, into
// may keep a partial prefix.
bool readExactly(int fd, std::string& into, std::size_t count,
                 std::chrono::steady_clock::time_point deadline) {
  while (count > 0) {
    if (!readable(fd, deadline)) return false;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, count < sizeof buffer ? count : sizeof buffer);
    if (got <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(got));
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

// Reads one byte per call so nothing after the CRLF is consumed, because the binary message stream
// follows on the same socket. The returned line keeps its CRLF, and 4096 bytes without one fails.
std::optional<std::string> readLine(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  while (line.size() < 4096) {
    if (!readable(fd, deadline)) return std::nullopt;
    char c;
    if (::read(fd, &c, 1) != 1) return std::nullopt;
    line.push_back(c);
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) return line;
  }
  return std::nullopt;
}

}  // namespace

std::string encodeMethodCall(const RawCall& call) {
  Writer body;
  std::string signature;
  for (const auto& argument : call.stringArguments) {
    body.string(argument);
    signature += 's';
  }
  // Fixed header: 'l' for little-endian, type 1 for a method call, flag 1 for no reply expected,
  // and protocol version 1.
  Writer m;
  m.byte('l');
  m.byte(1);
  m.byte(call.noReplyExpected ? 1 : 0);
  m.byte(1);
  m.u32(static_cast<std::uint32_t>(body.bytes.size()));
  m.u32(call.serial);
  m.u32(0);  // the length of the header fields, filled in below
  // Field codes: 1 path, 2 interface, 3 member, 6 destination, and 8 body signature, which is sent
  // only when there are arguments.
  m.field(1, "o", call.path);
  m.field(2, "s", call.interface);
  m.field(3, "s", call.member);
  m.field(6, "s", call.destination);
  if (!signature.empty()) m.field(8, "g", signature);
  // The field array starts after the 16-byte fixed header; its length excludes the padding added
  // by align(8) below, which is what readMessage's alignUp expects.
  const auto fieldsLength = static_cast<std::uint32_t>(m.bytes.size() - 16);
  for (int i = 0; i < 4; ++i) m.bytes[12 + i] = static_cast<char>(fieldsLength >> (8 * i));
  m.align(8);
  return m.bytes + body.bytes;
}

platform::Result<int> connectAndAuthenticate(const std::string& address) {
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  socklen_t length = 0;
  // Returns the text after key up to the next comma or the end: "unix:path=/run/bus,guid=x" gives
  // "/run/bus". When no comma follows, npos makes substr take the rest.
  auto value = [&](const std::string& key) -> std::optional<std::string> {
    const auto at = address.find(key);
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + key.size();
    return address.substr(start, address.find(',', start) - start);
  };
  if (address.rfind("unix:", 0) != 0) return platform::Error("not a unix address: " + address);
  // where{} zeroed sun_path, so the path's terminating NUL is already in place and is counted in
  // length.
  if (auto path = value("path="); path && path->size() < sizeof where.sun_path) {
    std::memcpy(where.sun_path, path->data(), path->size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path->size() + 1);
  } else if (auto name = value("abstract="); name && name->size() + 1 < sizeof where.sun_path) {
    std::memcpy(where.sun_path + 1, name->data(), name->size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name->size());
  } else {
    return platform::Error("no socket in the address " + address);
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return platform::Error("socket: " + std::string(std::strerror(errno)));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&where), length) != 0) {
    const int e = errno;
    ::close(fd);
    return platform::Error("connect: " + std::string(std::strerror(e)));
  }
  // EXTERNAL sends the decimal uid hex-encoded per character, so uid 1000 becomes "31303030".
  const std::string uid = std::to_string(::getuid());
  std::string hex;
  for (char c : uid) {
    static const char* digits = "0123456789abcdef";
    hex += digits[(static_cast<unsigned char>(c) >> 4) & 0xf];
    hex += digits[static_cast<unsigned char>(c) & 0xf];
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The protocol requires a single NUL byte before the first command.
  std::string hello = std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n";
  if (!writeAll(fd, hello)) {
    ::close(fd);
    return platform::Error("cannot write the authentication");
  }
  auto answer = readLine(fd, deadline);
  if (!answer || answer->rfind("OK ", 0) != 0) {
    ::close(fd);
    return platform::Error("the bus refused EXTERNAL authentication: " +
                           answer.value_or("nothing"));
  }
  if (!writeAll(fd, "BEGIN\r\n")) {
    ::close(fd);
    return platform::Error("cannot write BEGIN");
  }
  return fd;
}

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

std::optional<RawMessage> readMessage(int fd, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string b;
  // Only little-endian messages are accepted.
  if (!readExactly(fd, b, 16, deadline) || b[0] != 'l') return std::nullopt;
  const std::uint32_t bodyLength = readU32(b, 4);
  const std::uint32_t fieldsLength = readU32(b, 12);
  // For example, fieldsLength 61 puts the body at alignUp(77, 8) = 80.
  const std::size_t bodyStart = alignUp(16 + fieldsLength, 8);
  if (bodyLength > (1u << 26) || fieldsLength > (1u << 26)) return std::nullopt;
  // After this read, b holds the whole message from offset 0, so the offsets below match the wire.
  if (!readExactly(fd, b, bodyStart + bodyLength - 16, deadline)) return std::nullopt;
  RawMessage message;
  message.type = static_cast<unsigned char>(b[1]);
  std::string signature;
  std::size_t at = 16;
  while (at < 16 + fieldsLength) {
    at = alignUp(at, 8);
    const int code = static_cast<unsigned char>(b[at++]);
    const std::size_t typeLength = static_cast<unsigned char>(b[at++]);
    const std::string type = b.substr(at, typeLength);
    at += typeLength + 1;
    if (type == "s" || type == "o") {
      at = alignUp(at, 4);
      const std::uint32_t n = readU32(b, at);
      const std::string text = b.substr(at + 4, n);
      at += 4 + n + 1;
      if (code == 4) message.errorName = text;
    } else if (type == "u") {
      at = alignUp(at, 4);
      if (code == 5) message.replySerial = readU32(b, at);
      at += 4;
    } else if (type == "g") {
      const std::size_t n = static_cast<unsigned char>(b[at]);
      if (code == 8) signature = b.substr(at + 1, n);
      at += 1 + n + 1;
    } else {
      return std::nullopt;  // no other field type is sent by the bus
    }
  }
  // The first string is read only when the body signature starts with s, and only if its bytes fit
  // in b.
  if (!signature.empty() && signature[0] == 's' && bodyLength >= 4) {
    const std::uint32_t n = readU32(b, bodyStart);
    if (bodyStart + 4 + n <= b.size()) message.firstString = b.substr(bodyStart + 4, n);
  }
  return message;
}

// Skips calls, signals and replies to other serials. One deadline covers all reads, and any failed
// read ends the wait.
std::optional<RawMessage> readReplyTo(int fd, std::uint32_t serial, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return std::nullopt;
    auto message = readMessage(fd, static_cast<int>(left));
    if (!message) return std::nullopt;
    if ((message->type == 2 || message->type == 3) && message->replySerial == serial)
      return message;
  }
}

}  // namespace helper::systemtest
