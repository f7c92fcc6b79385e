#include "app/ui/main/DiskRequestGate.hpp"

#include <atomic>
#include <memory>

#include "platform/dispatch/Dispatch.hpp"

namespace ui {

DiskRequestGate& DiskRequestGate::shared() {
  static DiskRequestGate gate;
  return gate;
}

void DiskRequestGate::run(Kind kind, Start start) {
  Lane& lane = lanes_[kind];
  if (lane.pending) {
    lane.waiting.push_back(std::move(start));
    return;
  }
  lane.pending = true;
  auto once = std::make_shared<std::atomic<bool>>(false);
  start([this, kind, once] {
    if (once->exchange(true)) return;
    platform::dispatch::mainQueue()->async([this, kind] { finish(kind); });
  });
}

void DiskRequestGate::finish(Kind kind) {
  Lane& lane = lanes_[kind];
  lane.pending = false;
  if (lane.waiting.empty()) return;
  Start next = std::move(lane.waiting.front());
  lane.waiting.pop_front();
  run(kind, std::move(next));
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
