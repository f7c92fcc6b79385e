// A small HTTP/1.1 server on 127.0.0.1 for tests: it accepts one request per
// connection, records it, and answers with whatever the test's responder says.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quellon::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct CannedReply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers = {};  // more header lines
};

class LoopbackHttpServer {
 public:
  using Responder = std::function<CannedReply(const ReceivedRequest&)>;

  // Starts listening on an ephemeral port of 127.0.0.1.
  explicit LoopbackHttpServer(Responder responder);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;

  void setResponder(Responder responder);
  std::vector<ReceivedRequest> requests() const;
  // Waits until at least `count` requests have arrived; false after `seconds`.
  bool waitForRequests(std::size_t count, double seconds) const;

 private:
  void serve();
  void handle(int connection);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  Responder responder_;
  std::vector<ReceivedRequest> requests_;
  std::thread thread_;
};

}  // namespace quellon::testing
