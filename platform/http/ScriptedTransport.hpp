// A transport for unit tests: it answers each request with the next scripted
// reply (or error) and keeps every request it was given.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/http/Transport.hpp"

namespace platform::http {

class ScriptedTransport final : public Transport {
 public:
  void enqueue(Result<Response> reply);
  // Requests seen so far, in the order they arrived.
  std::vector<Request> requests() const;

  // With nothing scripted the request fails with a transport error.
  Result<Response> perform(const Request& request) override;

 private:
  mutable std::mutex mutex_;
  std::deque<Result<Response>> replies_;
  std::vector<Request> requests_;
};

}  // namespace platform::http
