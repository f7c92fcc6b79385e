/*
 * Builds POST requests and passes them to send. send runs the transport on the global queue,
 * decodes the reply as JSON and then runs the handler on the main queue. The shared session sits
 * in a function-local static, guarded by sharedMutex and created on first use.
 */
#include "platform/http/Session.hpp"

#include <mutex>
#include <utility>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/http/CurlTransport.hpp"

namespace platform::http {
namespace {

std::mutex sharedMutex;
std::shared_ptr<Session>& sharedSlot() {
  static std::shared_ptr<Session> session;
  return session;
}

}  // namespace

Session::Session(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}

std::shared_ptr<Session> Session::shared() {
  std::lock_guard lock(sharedMutex);
  auto& slot = sharedSlot();
  // An empty slot, including one emptied by setShared(nullptr), is refilled with a libcurl
  // session.
  if (!slot) slot = std::make_shared<Session>(std::make_shared<CurlTransport>());
  return slot;
}

void Session::setShared(std::shared_ptr<Session> session) {
  std::lock_guard lock(sharedMutex);
  sharedSlot() = std::move(session);
}

void Session::postForm(std::string url, const FormParameters& parameters, JsonHandler handler) {
  Request request;
  request.url = std::move(url);
  request.headers.emplace_back("Content-Type", std::string(kFormContentType));
  request.body = formUrlEncode(parameters);
  send(std::move(request), std::move(handler));
}

void Session::postJson(std::string url, const nlohmann::json& body, JsonHandler handler) {
  Request request;
  request.url = std::move(url);
  request.headers.emplace_back("Content-Type", "application/json");
  // Replace invalid UTF-8 rather than throw: bad input never ends the process.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  send(std::move(request), std::move(handler));
}

void Session::send(Request request, JsonHandler handler) {
  dispatch::globalQueue()->async(
      [transport = transport_, request = std::move(request), handler = std::move(handler)] {
        // The inner closure captures a shared pointer and does not copy the decoded body.
        auto response = std::make_shared<JsonResponse>(decode(transport->perform(request)));
        dispatch::mainQueue()->async([handler, response] {
          // An empty handler is skipped; the request still runs.
          if (handler) handler(*response);
        });
      });
}

// A transport error leaves statusCode at 0. An empty body or unparsable JSON keeps the status and
// records an error. Parsing with exceptions off yields a discarded value rather than throwing. The
// status is not judged, so an HTTP 500 with body "{}" still carries {} as its result.
JsonResponse Session::decode(Result<Response> reply) {
  JsonResponse decoded;
  if (!reply.ok()) {
    decoded.result = reply.error();
    return decoded;
  }
  decoded.statusCode = reply->statusCode;
  decoded.body = std::move(reply->body);
  if (decoded.body.empty()) {
    decoded.result = Error("the reply (HTTP " + std::to_string(decoded.statusCode) +
                           ") has an empty body, not JSON");
    return decoded;
  }
  auto json = nlohmann::json::parse(decoded.body, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) {
    decoded.result =
        Error("the reply (HTTP " + std::to_string(decoded.statusCode) + ") is not JSON");
  } else {
    decoded.result = std::move(json);
  }
  return decoded;
}

}  // namespace platform::http
