#include "tests/http/LoopbackHttpServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <stdexcept>

namespace quellon::testing {
namespace {

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Strips spaces, tabs, CR and LF from both ends; a string made only of these becomes empty.
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Loops because send may write only part of the data. MSG_NOSIGNAL makes a client that has already
// closed give an error return rather than a SIGPIPE that would end the test process.
bool sendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Port 0 lets the kernel choose a free port, and getsockname then reads the number back. The
// thread starts last, so serve never sees an unset listener or port.
LoopbackHttpServer::LoopbackHttpServer(Responder responder) : responder_(std::move(responder)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0) {
    ::close(listener_);
    throw std::runtime_error("bind/listen on 127.0.0.1 failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// Setting the flag and shutting down the listener end serve's loop within one 100 ms poll. The
// thread is joined before the descriptor is closed, so it never polls a closed descriptor.
LoopbackHttpServer::~LoopbackHttpServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::setResponder(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

std::vector<ReceivedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Returns false if fewer than count requests have been recorded when the timeout runs out.
bool LoopbackHttpServer::waitForRequests(std::size_t count, double seconds) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return requests_.size() >= count; });
}

// The 100 ms poll timeout lets the loop recheck stopping_ even when no client connects.
// Connections are handled strictly one after another.
void LoopbackHttpServer::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    handle(connection);
    ::close(connection);
  }
}

// Each read waits at most 5 seconds, and a stalled or closed client makes the handler give up
// without recording anything. Header names are stored lowercased and trimmed, so tests look up
// "app-secret" however the client spelled it.
void LoopbackHttpServer::handle(int connection) {
  std::string data;
  char buffer[4096];
  std::size_t headerEnd = std::string::npos;
  auto readMore = [&] {
    pollfd p{connection, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
    return true;
  };
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (!readMore()) return;
  }
  ReceivedRequest request;
  const std::string head = data.substr(0, headerEnd);
  std::size_t lineStart = 0;
  bool first = true;
  while (lineStart <= head.size()) {
    auto lineEnd = head.find("\r\n", lineStart);
    if (lineEnd == std::string::npos) lineEnd = head.size();
    const std::string line = head.substr(lineStart, lineEnd - lineStart);
    if (first) {
      const auto a = line.find(' ');
      // A request line such as "POST /logs HTTP/1.1" gives the method "POST" and the target
      // "/logs".
      const auto b = line.find(' ', a + 1);
      request.method = line.substr(0, a);
      request.target = line.substr(a + 1, b - a - 1);
      first = false;
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
      request.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    lineStart = lineEnd + 2;
  }
  std::size_t contentLength = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
    contentLength = std::stoul(it->second);
  }
  // Reads until the whole Content-Length body has arrived after the blank line; with no such
  // header the body is empty.
  while (data.size() - (headerEnd + 4) < contentLength) {
    if (!readMore()) return;
  }
  request.body = data.substr(headerEnd + 4, contentLength);

  // The responder is copied under the lock and called without it, so setResponder can swap it at
  // any time without blocking on a running responder.
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    responder = responder_;
  }
  // When no responder is set, a default-constructed CannedReply is sent.
  const CannedReply reply = responder ? responder(request) : CannedReply{};
  {
    std::lock_guard lock(mutex_);
    // The request is recorded only after the responder returns, so a waiter woken by arrived_ sees
    // the request in requests().
    requests_.push_back(request);
  }
  arrived_.notify_all();
  // The reason phrase is always "Status". Connection: close matches serve closing the socket after
  // this single reply.
  std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n";
  response += "Content-Type: " + reply.contentType + "\r\n";
  for (const auto& [name, value] : reply.headers) response += name + ": " + value + "\r\n";
  response += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  response += "Connection: close\r\n\r\n";
  response += reply.body;
  sendAll(connection, response);
}

}  // namespace quellon::testing
