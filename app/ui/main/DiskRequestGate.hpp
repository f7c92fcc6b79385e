// One disk request of each kind at a time, for the whole application. The
// disk controller keeps one completion per kind, so a second request of a
// kind sent before the first one's answer would drop the first completion.
// Every screen and the start-up remount send mount, unmount and rename
// requests through this gate: a request whose kind is in use waits its turn
// and is started when the one before it has been answered. A disk that has
// gone may never answer: the pending request of a disk that disappeared is
// given up (`forget`), and so is one that has not been answered after
// `timeout`. Main thread only, except `release`, which may be called from
// any thread (a release after its request was given up does nothing).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ui {

class DiskRequestGate {
 public:
  enum class Kind { Mount, Unmount, Rename };
  // Called by the request once it has been answered (any thread; once).
  using Release = std::function<void()>;
  using Start = std::function<void(Release release)>;

  static DiskRequestGate& shared();

  // Starts `start` (a request for the disk `bsdName`) now when no request
  // of `kind` is pending, else after the pending ones.
  void run(Kind kind, const std::string& bsdName, Start start);
  // Gives up the pending requests for `bsdName` (the disk disappeared).
  void forget(const std::string& bsdName);
  void setTimeout(std::chrono::duration<double> timeout) { timeout_ = timeout; }
  bool isPending(Kind kind) const;
  // Requests of `kind` waiting for their turn (not counting the pending one).
  std::size_t waiting(Kind kind) const;

 private:
  void finish(Kind kind, std::uint64_t generation);

  struct Waiting {
    std::string bsdName;
    Start start;
  };
  struct Lane {
    bool pending = false;
    std::string pendingBsdName;
    std::uint64_t generation = 0;
    std::deque<Waiting> waiting;
  };
  std::map<Kind, Lane> lanes_;
  std::chrono::duration<double> timeout_ = std::chrono::seconds(120);
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace ui
