/*
 * Keeps one lane per request kind: run starts a request or queues it behind the pending one, and
 * finish, reached by the request's release, a timeout or forget, clears the lane and starts the
 * next waiting request.
 */
#include "app/ui/main/DiskRequestGate.hpp"

#include <atomic>
#include <memory>

#include "platform/dispatch/Dispatch.hpp"

namespace ui {

DiskRequestGate& DiskRequestGate::shared() {
  static DiskRequestGate gate;
  return gate;
}

void DiskRequestGate::run(Kind kind, const std::string& bsdName, Start start) {
  Lane& lane = lanes_[kind];
  if (lane.pending) {
    lane.waiting.push_back({bsdName, std::move(start)});
    return;
  }
  lane.pending = true;
  lane.pendingBsdName = bsdName;
  // Each start bumps the generation, so a late timer or release for an earlier request finds a
  // newer generation in finish and does nothing.
  const std::uint64_t generation = ++lane.generation;
  auto once = std::make_shared<std::atomic<bool>>(false);
  // Timers and answers may come after this gate is gone (a test's own gate).
  std::weak_ptr<int> alive = alive_;
  auto finishLater = [this, alive, kind, generation] {
    if (alive.lock()) finish(kind, generation);
  };
  // The timeout path: if no release ended this request by then, finish gives it up and lets the
  // next one start.
  platform::dispatch::after(timeout_, platform::dispatch::mainQueue(), finishLater);
  start([finishLater, once] {
    // Only the first release posts finish; any later call returns here.
    if (once->exchange(true)) return;
    platform::dispatch::mainQueue()->async(finishLater);
  });
}

void DiskRequestGate::forget(const std::string& bsdName) {
  for (auto& [kind, lane] : lanes_) {
    std::erase_if(lane.waiting, [&](const Waiting& w) { return w.bsdName == bsdName; });
    // Finishing with the lane's current generation also starts the next waiting request, which may
    // be for another disk.
    if (lane.pending && lane.pendingBsdName == bsdName) finish(kind, lane.generation);
  }
}

void DiskRequestGate::finish(Kind kind, std::uint64_t generation) {
  Lane& lane = lanes_[kind];
  if (!lane.pending || lane.generation != generation) return;
  lane.pending = false;
  lane.pendingBsdName.clear();
  if (lane.waiting.empty()) return;
  Waiting next = std::move(lane.waiting.front());
  lane.waiting.pop_front();
  // The lane is no longer pending here, so run starts this request at once instead of queueing it
  // again.
  run(kind, next.bsdName, std::move(next.start));
}

bool DiskRequestGate::isPending(Kind kind) const {
  auto it = lanes_.find(kind);
  return it != lanes_.end() && it->second.pending;
}

std::size_t DiskRequestGate::waiting(Kind kind) const {
  auto it = lanes_.find(kind);
  return it == lanes_.end() ? 0 : it->second.waiting.size();
}

}  // namespace ui
