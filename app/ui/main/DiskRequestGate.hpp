// One disk request of each kind at a time, for the whole application. The
// disk controller keeps one completion per kind, so a second request of a
// kind sent before the first one's answer would drop the first completion.
// Every screen and the start-up remount send mount, unmount and rename
// requests through this gate: a request whose kind is in use waits its turn
// and is started when the one before it has been answered. Main thread only,
// except `release`, which may be called from any thread.
#pragma once

#include <deque>
#include <functional>
#include <map>

namespace ui {

class DiskRequestGate {
 public:
  enum class Kind { Mount, Unmount, Rename };
  // Called by the request once it has been answered (any thread; once).
  using Release = std::function<void()>;
  using Start = std::function<void(Release release)>;

  static DiskRequestGate& shared();

  // Starts `start` now when no request of `kind` is pending, else after the
  // pending ones.
  void run(Kind kind, Start start);
  bool isPending(Kind kind) const;
  // Requests of `kind` waiting for their turn (not counting the pending one).
  std::size_t waiting(Kind kind) const;

 private:
  void finish(Kind kind);

  struct Lane {
    bool pending = false;
    std::deque<Start> waiting;
  };
  std::map<Kind, Lane> lanes_;
};

}  // namespace ui
