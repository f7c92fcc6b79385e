// The inside of a disk-arbitration session: its registrations, the ordered
// delivery of notifications on its queue, and the process-wide approval
// registry. Used by Session.cpp, Disk.cpp and Requests.cpp only.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/diskarb/Session.hpp"

namespace platform::diskarb {

enum class ApprovalKind { Mount, Unmount, Eject };

class DASession : public std::enable_shared_from_this<DASession> {
 public:
  explicit DASession(BackendPtr backend);
  ~DASession();
  DASession(const DASession&) = delete;
  DASession& operator=(const DASession&) = delete;

  const BackendPtr& backend() const { return backend_; }

  void setQueue(dispatch::QueuePtr queue);
  dispatch::QueuePtr queue() const;

  // Notification registrations.
  enum class Kind { Appeared, Disappeared, DescriptionChanged, Peek };
  struct Registration {
    DACallbackToken token = 0;
    Kind kind = Kind::Appeared;
    std::int32_t order = 0;
    DADiskAppearedCallback disk;  // appeared, disappeared, peek
    DADiskDescriptionChangedCallback changed;
    std::atomic<bool> active{true};
  };
  DACallbackToken add(Kind kind, std::int32_t order, DADiskAppearedCallback disk,
                      DADiskDescriptionChangedCallback changed);
  // Removes a notification registration; false when the token is not one.
  bool remove(DACallbackToken token);

  // Runs `block` on the session's queue, after any notification queued before
  // it; unordered blocks (completions) go straight to the queue. Both wait
  // for a queue when the session has none yet.
  void post(dispatch::Block block, bool ordered);

  static DACallbackToken nextToken();
  // Starts listening to the backend's disks (once, right after creation).
  void attach();

 private:
  void onEvent(const DiskEvent& event);
  void queueFor(const std::shared_ptr<Registration>& registration, const DiskEvent& event);
  void drain();

  BackendPtr backend_;
  std::uint64_t subscription_ = 0;
  mutable std::mutex mutex_;
  dispatch::QueuePtr queue_;
  std::map<DACallbackToken, std::shared_ptr<Registration>> registrations_;
  std::deque<dispatch::Block> ordered_;
  std::deque<dispatch::Block> unordered_;
  bool draining_ = false;
};

// The process-wide approval callbacks, in registration order.
namespace approval {
DACallbackToken add(const DASessionRef& session, ApprovalKind kind,
                    DADiskMountApprovalCallback callback);
bool remove(DACallbackToken token);
// Asks every approval callback of `kind` about `disk`, each on its session's
// queue; the first dissenter refuses. Null: approved.
DADissenterRef ask(ApprovalKind kind, const DADiskRef& disk);
}  // namespace approval

}  // namespace platform::diskarb
