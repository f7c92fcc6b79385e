// One HTTP exchange, as the transports below carry it out: a request with its
// method, headers and body, and the reply's status, headers and body. A
// transport performs the exchange synchronously on the caller's thread;
// `Session` runs it off the main thread and hands the reply back there.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Result.hpp"

namespace platform::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "POST";
  std::string url;
  Headers headers;
  std::string body;
  // The whole exchange, connection included, must finish within this time.
  std::chrono::milliseconds timeout{60'000};
};

struct Response {
  long statusCode = 0;
  Headers headers;  // names as the server sent them
  std::string body;

  bool isSuccess() const { return statusCode >= 200 && statusCode < 300; }
};

// A failed exchange (no connection, a time-out, a malformed URL ...) is an
// Error; any reply the server sent, whatever its status, is a Response.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<Response> perform(const Request& request) = 0;
};

}  // namespace platform::http
