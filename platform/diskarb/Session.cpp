// Sessions: registrations and the ordered delivery of notifications.
#include <algorithm>
#include <vector>

#include "platform/diskarb/SessionImpl.hpp"

namespace platform::diskarb {

// One process-wide atomic counter starts at 1. Tokens are therefore unique across all sessions,
// and 0 stays free as the register functions' failure value.
DACallbackToken DASession::nextToken() {
  static std::atomic<DACallbackToken> next{1};
  return next++;
}

DASession::DASession(BackendPtr backend) : backend_(std::move(backend)) {}

// subscription_ is still 0 if attach never ran, and then there is nothing to unsubscribe.
DASession::~DASession() {
  if (subscription_ != 0) backend_->store().unsubscribe(subscription_);
}

// The store keeps only a weak pointer, so it never keeps the session alive; an event that arrives
// after the last owner is gone is dropped.
void DASession::attach() {
  std::weak_ptr<DASession> weak = weak_from_this();
  subscription_ = backend_->store().subscribe(
      [weak](const DiskEvent& event) {
        if (auto self = weak.lock()) self->onEvent(event);
      },
      false);
}

// Giving the session a queue flushes the unordered blocks held until now and schedules at most one
// drain, guarded by draining_. The async calls come after unlocking so queue code never runs under
// mutex_. Passing a null queue only clears queue_; ordered blocks stay queued, and a running drain
// stops at its next check.
void DASession::setQueue(dispatch::QueuePtr queue) {
  std::unique_lock lock(mutex_);
  queue_ = std::move(queue);
  if (!queue_) return;
  auto waiting = std::move(unordered_);
  unordered_.clear();
  bool startDrain = !ordered_.empty() && !draining_;
  if (startDrain) draining_ = true;
  auto target = queue_;
  lock.unlock();
  for (auto& block : waiting) target->async(std::move(block));
  if (startDrain) {
    auto self = shared_from_this();
    target->async([self] { self->drain(); });
  }
}

dispatch::QueuePtr DASession::queue() const {
  std::lock_guard lock(mutex_);
  return queue_;
}

DACallbackToken DASession::add(Kind kind, std::int32_t order, DADiskAppearedCallback disk,
                               DADiskDescriptionChangedCallback changed) {
  auto registration = std::make_shared<Registration>();
  registration->token = nextToken();
  registration->kind = kind;
  registration->order = order;
  registration->disk = std::move(disk);
  registration->changed = std::move(changed);
  // Under the store's lock: the new registration hears of the disks present
  // now, and of every later change, with nothing lost or doubled between.
  backend_->store().whileLocked([&](const std::vector<DiskRecord>& present) {
    std::lock_guard lock(mutex_);
    registrations_.emplace(registration->token, registration);
    // Only appeared registrations replay the present disks; peek callbacks hear only of disks that
    // appear later.
    if (kind == Kind::Appeared) {
      for (const auto& record : present) {
        queueFor(registration, DiskEvent{DiskEvent::Kind::Appeared, record.facts.bsdName, {}});
      }
    }
  });
  return registration->token;
}

// Clearing active reaches closures already in ordered_, because they share this registration, so
// they skip the call. Erasing the map entry alone would not stop them. A token held by an approval
// registration returns false here.
bool DASession::remove(DACallbackToken token) {
  std::lock_guard lock(mutex_);
  auto it = registrations_.find(token);
  if (it == registrations_.end()) return false;
  it->second->active = false;
  registrations_.erase(it);
  return true;
}

// Called with the store locked: only queues work.
void DASession::onEvent(const DiskEvent& event) {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Registration>> targets;
  // registrations_ is a map keyed by increasing token, so targets start in registration order.
  for (const auto& [token, registration] : registrations_) {
    switch (event.kind) {
      case DiskEvent::Kind::Appeared:
        if (registration->kind == Kind::Peek || registration->kind == Kind::Appeared) {
          targets.push_back(registration);
        }
        break;
      case DiskEvent::Kind::Disappeared:
        if (registration->kind == Kind::Disappeared) targets.push_back(registration);
        break;
      case DiskEvent::Kind::DescriptionChanged:
        if (registration->kind == Kind::DescriptionChanged) targets.push_back(registration);
        break;
    }
  }
  // Peek callbacks first, by their order; the others in registration order.
  std::stable_sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) {
    bool aPeek = a->kind == Kind::Peek;
    bool bPeek = b->kind == Kind::Peek;
    if (aPeek != bPeek) return aPeek;
    return aPeek && a->order < b->order;
  });
  for (const auto& registration : targets) queueFor(registration, event);
}

// Called with mutex_ held.
void DASession::queueFor(const std::shared_ptr<Registration>& registration,
                         const DiskEvent& event) {
  // Each queued closure gets its own disk object made from this session and the event's BSD name,
  // plus its own copy of the changed keys.
  auto disk = std::make_shared<const DADisk>(shared_from_this(), event.bsdName);
  ordered_.push_back([registration, disk, keys = event.changedKeys] {
    // This is checked when the block runs, not when it is queued, so a callback removed in between
    // is skipped.
    if (!registration->active) return;
    if (registration->kind == Kind::DescriptionChanged) {
      if (registration->changed) registration->changed(disk, keys);
    } else if (registration->disk) {
      registration->disk(disk);
    }
  });
  // Without a queue the block waits in ordered_ until setQueue starts a drain. The scheduled drain
  // holds only a weak pointer, so it does not keep the session alive.
  if (queue_ && !draining_) {
    draining_ = true;
    std::weak_ptr<DASession> weak = weak_from_this();
    queue_->async([weak] {
      if (auto self = weak.lock()) self->drain();
    });
  }
}

// Ordered blocks share the deque with notifications, so they run after everything queued earlier.
// Unordered blocks go straight to the queue, or wait in unordered_ until setQueue.
void DASession::post(dispatch::Block block, bool ordered) {
  std::unique_lock lock(mutex_);
  if (ordered) {
    ordered_.push_back(std::move(block));
    if (queue_ && !draining_) {
      draining_ = true;
      auto target = queue_;
      lock.unlock();
      auto self = shared_from_this();
      target->async([self] { self->drain(); });
    }
    return;
  }
  if (!queue_) {
    unordered_.push_back(std::move(block));
    return;
  }
  auto target = queue_;
  lock.unlock();
  target->async(std::move(block));
}

// Each block is taken under mutex_ but run unlocked, so a callback may register, unregister or
// post without deadlocking on the non-recursive mutex. When the deque is empty or the queue is
// gone, draining_ is cleared so the next queueFor, post or setQueue schedules a fresh drain.
void DASession::drain() {
  while (true) {
    dispatch::Block block;
    {
      std::lock_guard lock(mutex_);
      if (ordered_.empty() || !queue_) {
        draining_ = false;
        return;
      }
      block = std::move(ordered_.front());
      ordered_.pop_front();
    }
    block();
  }
}

// ---- the public functions -------------------------------------------------------

DASessionRef DASessionCreate() { return DASessionCreate(defaultBackend()); }

DASessionRef DASessionCreate(BackendPtr backend) {
  if (!backend) return nullptr;
  auto session = std::make_shared<DASession>(std::move(backend));
  // attach must run after make_shared, because weak_from_this is empty until a shared_ptr owns the
  // session.
  session->attach();
  return session;
}

void DASessionSetDispatchQueue(const DASessionRef& session, dispatch::QueuePtr queue) {
  if (session) session->setQueue(std::move(queue));
}

DACallbackToken DARegisterDiskAppearedCallback(const DASessionRef& session,
                                               DADiskAppearedCallback callback) {
  // A null session or callback returns 0, the one token no registration ever gets.
  if (!session || !callback) return 0;
  return session->add(DASession::Kind::Appeared, 0, std::move(callback), {});
}

DACallbackToken DARegisterDiskDisappearedCallback(const DASessionRef& session,
                                                  DADiskDisappearedCallback callback) {
  if (!session || !callback) return 0;
  return session->add(DASession::Kind::Disappeared, 0, std::move(callback), {});
}

DACallbackToken DARegisterDiskDescriptionChangedCallback(
    const DASessionRef& session, DADiskDescriptionChangedCallback callback) {
  if (!session || !callback) return 0;
  return session->add(DASession::Kind::DescriptionChanged, 0, {}, std::move(callback));
}

DACallbackToken DARegisterDiskPeekCallback(const DASessionRef& session, std::int32_t order,
                                           DADiskPeekCallback callback) {
  if (!session || !callback) return 0;
  return session->add(DASession::Kind::Peek, order, std::move(callback), {});
}

DACallbackToken DARegisterDiskMountApprovalCallback(const DASessionRef& session,
                                                    DADiskMountApprovalCallback callback) {
  if (!session || !callback) return 0;
  return approval::add(session, ApprovalKind::Mount, std::move(callback));
}

DACallbackToken DARegisterDiskUnmountApprovalCallback(const DASessionRef& session,
                                                      DADiskUnmountApprovalCallback callback) {
  if (!session || !callback) return 0;
  return approval::add(session, ApprovalKind::Unmount, std::move(callback));
}

DACallbackToken DARegisterDiskEjectApprovalCallback(const DASessionRef& session,
                                                    DADiskEjectApprovalCallback callback) {
  if (!session || !callback) return 0;
  return approval::add(session, ApprovalKind::Eject, std::move(callback));
}

// A token the session does not hold is tried as an approval token; an unknown token is ignored
// silently.
void DAUnregisterCallback(const DASessionRef& session, DACallbackToken token) {
  if (!session || token == 0) return;
  if (!session->remove(token)) approval::remove(token);
}

}  // namespace platform::diskarb
