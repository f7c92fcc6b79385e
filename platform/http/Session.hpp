// The stand-in for the application's HTTP client library: a shared session
// that POSTs a URL-encoded form or a JSON body, reads the reply as JSON and
// delivers it on the main queue. Backed by a Transport (libcurl by default).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/Result.hpp"
#include "platform/http/FormEncoding.hpp"
#include "platform/http/Transport.hpp"

namespace platform::http {

// What a JSON request hands back: the HTTP status (0 when no reply came), the
// raw body, and the parsed JSON (any JSON value, fragments included) or the
// error: a transport failure, an empty body, or a body that is not JSON.
struct JsonResponse {
  long statusCode = 0;
  std::string body;
  Result<nlohmann::json> result = Error("no reply");
};

using JsonHandler = std::function<void(const JsonResponse&)>;

class Session {
 public:
  explicit Session(std::shared_ptr<Transport> transport);

  // The process-wide session (libcurl unless replaced).
  static std::shared_ptr<Session> shared();
  // Replaces the process-wide session (tests script it); nullptr restores the
  // libcurl one.
  static void setShared(std::shared_ptr<Session> session);

  // POST with the parameters as a URL-encoded body, Content-Type
  // "application/x-www-form-urlencoded; charset=utf-8".
  void postForm(std::string url, const FormParameters& parameters, JsonHandler handler);
  // POST with the JSON text of `body`, Content-Type "application/json".
  void postJson(std::string url, const nlohmann::json& body, JsonHandler handler);

  // Runs the request on the global queue and the handler on the main queue.
  void send(Request request, JsonHandler handler);

  // Reads a reply as JSON (the parsing half of `send`).
  static JsonResponse decode(Result<Response> reply);

  const std::shared_ptr<Transport>& transport() const { return transport_; }

 private:
  std::shared_ptr<Transport> transport_;
};

}  // namespace platform::http
