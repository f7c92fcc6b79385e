/*
 * A D-Bus relay for tests that listens on a Unix socket in a temporary folder and gives each
 * accepted client a pump thread. The pump opens its own connection to the real bus and copies
 * bytes both ways. Once authentication ends, it cuts the client's bytes into whole messages and
 * reads the member of each method call. Per the holdBack rules, it delays or drops the next calls
 * to that member and counts every call it sees. The rules, the counts and the thread list share
 * one mutex. The destructor signals a stop pipe, joins the threads and removes the socket and
 * folder.
 */
#include "tests/support/BusRelay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quellon::testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// The value runs from just after the first match of key to the next comma, or to the end:
// "unix:path=/tmp/x,guid=g" with "path=" gives "/tmp/x".
std::optional<std::string> addressValue(const std::string& address, const std::string& key) {
  const auto at = address.find(key);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + key.size();
  return address.substr(start, address.find(',', start) - start);
}

int connectTo(const std::string& address) {
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  socklen_t length = 0;
  // A path must leave room for the terminating NUL in the zeroed sun_path, and the length counts
  // that NUL.
  if (auto path = addressValue(address, "path="); path && path->size() < sizeof where.sun_path) {
    std::memcpy(where.sun_path, path->data(), path->size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path->size() + 1);
  } else if (auto name = addressValue(address, "abstract=");
             name && name->size() + 1 < sizeof where.sun_path) {
    std::memcpy(where.sun_path + 1, name->data(), name->size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name->size());
  } else {
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&where), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Retries writes interrupted by signals and returns false on any error or zero-byte write.
bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads four bytes at the given offset: bytes 01 00 00 00 give 1 little-endian and 16777216
// big-endian.
std::uint32_t u32(const std::string& b, std::size_t at, bool little) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i]));
    v |= little ? byte << (8 * i) : byte << (8 * (3 - i));
  }
  return v;
}

// Rounds up to a multiple of n, which must be nonzero: alignUp(13, 8) is 16 and alignUp(16, 8) is
// 16.
std::size_t alignUp(std::size_t at, std::size_t n) { return (at + n - 1) / n * n; }

// The length of the whole message at the front of `b`, once its fixed
// header is there.
std::optional<std::size_t> messageLength(const std::string& b) {
  if (b.size() < 16) return std::nullopt;
  const bool little = b[0] == 'l';
  // Byte 0 gives the byte order, bytes 12 to 15 give the header-field array length, padded to 8,
  // and bytes 4 to 7 give the body length: fields of 110 and a body of 20 give 16 + 112 + 20 =
  // 148.
  return 16 + alignUp(u32(b, 12, little), 8) + u32(b, 4, little);
}

// The member of a method call (header field 3), empty for anything else.
std::string memberOf(const std::string& m) {
  // Type byte 1 marks a method call; any other message yields empty.
  if (m.size() < 16 || m[1] != 1) return {};
  const bool little = m[0] == 'l';
  const std::size_t end = 16 + u32(m, 12, little);
  std::size_t at = 16;
  while (at < end && at < m.size()) {
    // Each header field is a struct aligned to 8 that holds a code byte and a variant whose
    // signature is a length byte, the type characters and a NUL.
    at = alignUp(at, 8);
    if (at + 3 > m.size()) return {};
    const int code = static_cast<unsigned char>(m[at]);
    const std::size_t signatureLength = static_cast<unsigned char>(m[at + 1]);
    const char type = m[at + 2];
    // Skips the code byte, the signature length byte, the signature and its NUL.
    at += 2 + signatureLength + 1;
    if (type == 's' || type == 'o') {
      at = alignUp(at, 4);
      if (at + 4 > m.size()) return {};
      const std::size_t n = u32(m, at, little);
      // Strings and object paths have a 4-byte length, the bytes and a NUL; code 3 is the member.
      if (code == 3) return m.substr(at + 4, n);
      at += 4 + n + 1;
    } else if (type == 'g') {
      at += 1 + static_cast<unsigned char>(m[at]) + 1;
    } else if (type == 'u') {
      at = alignUp(at, 4) + 4;
    } else {
      // Any other field type ends the scan with empty, so such a message passes at once and is not
      // counted.
      return {};
    }
  }
  return {};
}

}  // namespace

struct BusRelay::Core {
  std::string busAddress;
  std::string folder;
  std::string address;
  int listening = -1;
  // The destructor writes to stop[1]; nobody reads stop[0], so it stays readable and every thread
  // polling it sees the stop.
  int stop[2] = {-1, -1};
  std::thread acceptor;
  std::vector<std::thread> pumps;

  mutable std::mutex mutex;
  // count is how many more calls the rule affects; a negative delay drops those calls instead of
  // delaying them.
  struct Rule {
    int count;
    std::chrono::milliseconds delay;
  };
  std::map<std::string, Rule> rules;
  // Counts every method call by member, including those delayed or dropped.
  std::map<std::string, int> seenCalls;

  // What to do with a method call: pass it now, at a time, or never.
  std::optional<Clock::time_point> passAt(const std::string& member, bool& drop) {
    std::lock_guard lock(mutex);
    drop = false;
    ++seenCalls[member];
    auto rule = rules.find(member);
    if (rule == rules.end() || rule->second.count == 0) return Clock::now();
    --rule->second.count;
    if (rule->second.delay.count() < 0) {
      drop = true;
      return std::nullopt;
    }
    return Clock::now() + rule->second.delay;
  }

  void pump(int client) {
    // Each client gets its own bus connection; if the bus cannot be reached, the client is closed
    // at once.
    const int bus = connectTo(busAddress);
    if (bus < 0) {
      ::close(client);
      return;
    }
    std::string fromClient;
    bool authenticated = false;
    std::deque<std::pair<Clock::time_point, std::string>> held;
    char buffer[65536];
    for (;;) {
      // Waits forever while nothing is held, otherwise until the earliest held message is due,
      // clamped at 0.
      int timeout = -1;
      if (!held.empty()) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(held.front().first -
                                                                                Clock::now());
        timeout = static_cast<int>(std::max<long long>(0, wait.count()));
      }
      pollfd fds[3] = {{client, POLLIN, 0}, {bus, POLLIN, 0}, {stop[0], POLLIN, 0}};
      if (::poll(fds, 3, timeout) < 0 && errno != EINTR) break;
      if (fds[2].revents != 0) break;
      // Due held messages go out before new client bytes are read, so later messages cannot
      // overtake them.
      while (!held.empty() && held.front().first <= Clock::now()) {
        if (!writeAll(bus, held.front().second)) break;
        held.pop_front();
      }
      // Replies and signals from the bus are copied to the client unparsed and never delayed.
      if (fds[1].revents != 0) {
        const ssize_t n = ::read(bus, buffer, sizeof buffer);
        if (n <= 0 || !writeAll(client, std::string(buffer, static_cast<std::size_t>(n)))) break;
      }
      if (fds[0].revents != 0) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        fromClient.append(buffer, static_cast<std::size_t>(n));
        // Nothing is forwarded until BEGIN\r\n arrives; then the authentication bytes up to it,
        // seven characters included, go to the bus in one piece.
        if (!authenticated) {
          const auto begin = fromClient.find("BEGIN\r\n");
          if (begin == std::string::npos) continue;  // passed on once it is whole
          authenticated = true;
          if (!writeAll(bus, fromClient.substr(0, begin + 7))) break;
          fromClient.erase(0, begin + 7);
        }
        bool ok = true;
        // Takes every complete message from the front of the buffer; a partial message waits for
        // more bytes.
        for (auto length = messageLength(fromClient); ok && length && fromClient.size() >= *length;
             length = messageLength(fromClient)) {
          std::string message = fromClient.substr(0, *length);
          fromClient.erase(0, *length);
          bool drop = false;
          const std::string member = memberOf(message);
          auto when = member.empty() ? std::optional(Clock::now()) : passAt(member, drop);
          if (drop) continue;
          // A due message is written directly only when the queue is empty; otherwise it is queued
          // at the current time, the sort places it after held messages already due and before
          // later ones, and the next poll, with a timeout of 0, sends it.
          if (*when <= Clock::now() && held.empty())
            ok = writeAll(bus, message);
          else
            held.emplace_back(*when, std::move(message));
          // Held messages pass in the order of their times; the others pass
          // at once, ahead of them.
          std::stable_sort(held.begin(), held.end(),
                           [](const auto& a, const auto& b) { return a.first < b.first; });
        }
        if (!ok) break;
      }
    }
    ::close(bus);
    ::close(client);
  }
};

// Creates a fresh temporary folder with the socket at folder/bus, an address in unix:path= form, a
// backlog of 16, and the stop pipe.
platform::Result<std::unique_ptr<BusRelay>> BusRelay::start(const std::string& busAddress) {
  auto core = std::make_shared<Core>();
  core->busAddress = busAddress;
  char folder[] = "/tmp/quellon-relay-XXXXXX";
  if (::mkdtemp(folder) == nullptr)
    return platform::Error("mkdtemp: " + std::string(strerror(errno)));
  core->folder = folder;
  const std::string path = core->folder + "/bus";
  core->address = "unix:path=" + path;
  core->listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  std::memcpy(where.sun_path, path.data(), path.size());
  if (core->listening < 0 ||
      ::bind(core->listening, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
      ::listen(core->listening, 16) != 0 || ::pipe2(core->stop, O_CLOEXEC) != 0)
    return platform::Error("the relay cannot listen: " + std::string(strerror(errno)));
  // The acceptor uses a raw pointer; the destructor joins it before core_ is released, so Core
  // outlives it.
  Core* raw = core.get();
  core->acceptor = std::thread([raw] {
    for (;;) {
      pollfd fds[2] = {{raw->listening, POLLIN, 0}, {raw->stop[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      const int client = ::accept4(raw->listening, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(raw->mutex);
      // Pumps are added under the mutex so that the destructor's swap sees every thread started.
      raw->pumps.emplace_back([raw, client] { raw->pump(client); });
    }
  });
  std::unique_ptr<BusRelay> relay(new BusRelay());
  relay->core_ = std::move(core);
  return relay;
}

// Joining the acceptor first means no new pump can be added. The pumps are then joined outside the
// lock because pump takes the same mutex in passAt.
BusRelay::~BusRelay() {
  if (!core_) return;
  const char one = 1;
  (void)!::write(core_->stop[1], &one, 1);
  if (core_->acceptor.joinable()) core_->acceptor.join();
  std::vector<std::thread> pumps;
  {
    std::lock_guard lock(core_->mutex);
    pumps.swap(core_->pumps);
  }
  for (auto& t : pumps) t.join();
  for (int fd : {core_->listening, core_->stop[0], core_->stop[1]})
    if (fd >= 0) ::close(fd);
  ::unlink((core_->folder + "/bus").c_str());
  ::rmdir(core_->folder.c_str());
}

const std::string& BusRelay::address() const { return core_->address; }

// Replaces any earlier rule for the member and affects only calls that arrive afterwards; a count
// of 0 lets every call pass at once.
void BusRelay::holdBack(const std::string& member, int count, std::chrono::milliseconds delay) {
  std::lock_guard lock(core_->mutex);
  core_->rules[member] = {count, delay};
}

// Returns how many method calls to the member have reached the relay, or 0 if there were none.
int BusRelay::seen(const std::string& member) const {
  std::lock_guard lock(core_->mutex);
  auto it = core_->seenCalls.find(member);
  return it == core_->seenCalls.end() ? 0 : it->second;
}

}  // namespace quellon::testsupport
