/*
 * Records each request and answers it with the front of a reply queue, both under one mutex.
 */
#include "platform/http/ScriptedTransport.hpp"

namespace platform::http {

void ScriptedTransport::enqueue(Result<Response> reply) {
  std::lock_guard lock(mutex_);
  replies_.push_back(std::move(reply));
}

std::vector<Request> ScriptedTransport::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

Result<Response> ScriptedTransport::perform(const Request& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  // The request is recorded even when no reply is queued.
  if (replies_.empty()) return Error("HTTP request failed: no scripted reply");
  Result<Response> reply = std::move(replies_.front());
  replies_.pop_front();
  return reply;
}

}  // namespace platform::http
