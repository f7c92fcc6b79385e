// The process-wide approval callbacks (Linux has no machine-wide approval).
#include <mutex>
#include <vector>

#include "platform/diskarb/SessionImpl.hpp"

namespace platform::diskarb::approval {

namespace {

struct Entry {
  DACallbackToken token = 0;
  std::weak_ptr<DASession> session;
  ApprovalKind kind = ApprovalKind::Mount;
  DADiskMountApprovalCallback callback;
};

// Never destroyed: requests on the global queue may still ask for approval
// while the process exits and runs its static destructors.
std::mutex& registryMutex() {
  static auto* const mutex = new std::mutex;
  return *mutex;
}

std::vector<Entry>& registry() {
  static auto* const entries = new std::vector<Entry>;
  return *entries;
}

bool stillRegistered(DACallbackToken token) {
  std::lock_guard lock(registryMutex());
  for (const auto& entry : registry()) {
    if (entry.token == token) return true;
  }
  return false;
}

}  // namespace

DACallbackToken add(const DASessionRef& session, ApprovalKind kind,
                    DADiskMountApprovalCallback callback) {
  std::lock_guard lock(registryMutex());
  DACallbackToken token = DASession::nextToken();
  registry().push_back(Entry{token, session, kind, std::move(callback)});
  return token;
}

bool remove(DACallbackToken token) {
  std::lock_guard lock(registryMutex());
  auto& entries = registry();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->token == token) {
      entries.erase(it);
      return true;
    }
  }
  return false;
}

DADissenterRef ask(ApprovalKind kind, const DADiskRef& disk) {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(registryMutex());
    for (const auto& entry : registry()) {
      if (entry.kind == kind) entries.push_back(entry);
    }
  }
  for (const auto& entry : entries) {
    auto session = entry.session.lock();
    if (!session) continue;
    auto queue = session->queue();
    if (!queue) continue;  // an unscheduled session cannot answer
    // The callback sees a disk object of its own session.
    auto own = std::make_shared<const DADisk>(session, disk->bsdName());
    DADissenterRef dissenter;
    auto run = [&] {
      if (stillRegistered(entry.token)) dissenter = entry.callback(own);
    };
    if (queue->isCurrent()) {
      run();
    } else {
      queue->sync(run);
    }
    if (dissenter) return dissenter;
  }
  return nullptr;
}

}  // namespace platform::diskarb::approval
