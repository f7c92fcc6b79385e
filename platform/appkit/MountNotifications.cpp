/*
 * Turns the kernel's mountinfo text into a table of block devices and their mount points, and
 * diffs two such tables into unmount, rename and mount notifications. A watcher thread re-reads
 * the file whenever poll reports a change. The watcher and its thread share one State through a
 * shared_ptr, and its mutex keeps a rescan from the main thread and a scan from the thread from
 * interleaving. Notifications go to the main queue holding only a weak reference, so they are
 * dropped once the watcher is gone.
 */
#include "platform/appkit/MountNotifications.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QUrl>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/appkit/Console.hpp"
#include "platform/core/MountInfo.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace appkit {
namespace {

// Rewinds first, because the same descriptor is read again on every change; a failed seek yields
// empty text. EINTR is retried, and any other error or end of file ends the read with what came so
// far.
std::string readAll(int fd) {
  std::string text;
  char buffer[8192];
  if (::lseek(fd, 0, SEEK_SET) < 0) return text;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

// Only the first unparsable line and the first line with a malformed escape are logged per call,
// so one bad file does not flood the console. Sources outside "/dev/" and mount points that are
// not absolute are dropped. A device mounted twice keeps both points in its set.
MountTable parseMountInfo(std::string_view text) {
  MountTable table;
  bool saidLine = false;
  bool saidEscape = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // For the last line without a newline, end is npos; removing the whole rest ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    const auto entry = platform::parseMountInfoLine(line);
    if (!entry) {
      if (!saidLine) {
        consoleLine("Mounts: a mountinfo line without its fields: \"" + std::string(line) + "\"");
        saidLine = true;
      }
      continue;
    }
    if (!entry->escapesWellFormed && !saidEscape) {
      consoleLine("Mounts: an odd escape in the mountinfo line \"" + std::string(line) + "\"");
      saidEscape = true;
    }
    const std::string& point = entry->mountPoint;
    if (entry->source.rfind("/dev/", 0) != 0 || point.empty() || point.front() != '/') continue;
    table[entry->source].insert(point);
  }
  return table;
}

std::string volumeURL(std::string_view mountPoint) {
  std::string path(mountPoint);
  if (path.empty() || path.back() != '/') path += '/';
  return QUrl::fromLocalFile(QString::fromStdString(path))
      .toString(QUrl::FullyEncoded)
      .toStdString();
}

// Walks the union of both tables' devices in sorted order and pairs gone and came points in set
// order. For example, gone {/a,/b} and came {/c} give one rename /a to /c and one unmount of /b.
// The three lists are joined at the end, so every unmount precedes every rename, which precedes
// every mount.
std::vector<WorkspaceNotification> mountChanges(const MountTable& before, const MountTable& after) {
  std::vector<WorkspaceNotification> unmounts, renames, mounts;
  // Stands in for a device missing from one table, so a new device yields only mounts and a
  // vanished one only unmounts.
  static const std::set<std::string> kNone;
  std::set<std::string> devices;
  for (const auto& [device, points] : before) devices.insert(device);
  for (const auto& [device, points] : after) devices.insert(device);
  for (const auto& device : devices) {
    auto b = before.find(device);
    auto a = after.find(device);
    const auto& old = b == before.end() ? kNone : b->second;
    const auto& now = a == after.end() ? kNone : a->second;
    std::vector<std::string> gone, came;
    for (const auto& p : old)
      if (!now.count(p)) gone.push_back(p);
    for (const auto& p : now)
      if (!old.count(p)) came.push_back(p);
    // Pairs of one unmount and one mount of the same device are renames.
    std::size_t pairs = std::min(gone.size(), came.size());
    for (std::size_t i = 0; i < pairs; ++i) {
      renames.push_back(
          {kDidRenameVolumeNotification,
           {{kVolumeURLKey, volumeURL(came[i])}, {kVolumeOldURLKey, volumeURL(gone[i])}}});
    }
    for (std::size_t i = pairs; i < gone.size(); ++i)
      unmounts.push_back({kDidUnmountNotification, {{kVolumeURLKey, volumeURL(gone[i])}}});
    for (std::size_t i = pairs; i < came.size(); ++i)
      mounts.push_back({kDidMountNotification, {{kVolumeURLKey, volumeURL(came[i])}}});
  }
  std::vector<WorkspaceNotification> all = std::move(unmounts);
  all.insert(all.end(), renames.begin(), renames.end());
  all.insert(all.end(), mounts.begin(), mounts.end());
  return all;
}

// Outlives the watcher while the thread or a queued block still holds it: the thread keeps a
// shared_ptr, and queued blocks keep a weak_ptr.
struct MountWatcher::State : std::enable_shared_from_this<MountWatcher::State> {
  Observer observer;
  // Cleared by the watcher's destructor (on the main thread): notifications
  // still queued then are dropped, not delivered to a gone observer.
  std::atomic<bool> alive{true};
  std::mutex mutex;  // guards table and the file's offset
  MountTable table;
  int fd = -1;
  int stopFd = -1;
  std::thread thread;

  // Reading, diffing and storing the new table happen under one lock, so two scans cannot both
  // diff against the same old table. Posting happens after the lock is released.
  void scan() {
    std::vector<WorkspaceNotification> changes;
    {
      std::lock_guard lock(mutex);
      MountTable now = parseMountInfo(readAll(fd));
      changes = mountChanges(table, now);
      table = std::move(now);
    }
    if (changes.empty()) return;
    std::weak_ptr<State> weak = weak_from_this();
    // Liveness is checked before each notification, so an observer that destroys the watcher
    // midway through a batch stops the rest of it.
    platform::dispatch::mainQueue()->async([weak, changes = std::move(changes)] {
      for (const auto& change : changes) {
        auto self = weak.lock();
        if (!self || !self->alive) return;
        self->observer(change);
      }
    });
  }
};

// The first table is read at once, so the first change is diffed against the mounts at
// construction instead of being reported as all new. If open fails, no thread starts and rescan
// does nothing. If the eventfd fails, the table is kept but no thread watches.
MountWatcher::MountWatcher(Observer observer, std::string mountInfoPath)
    : state_(std::make_shared<State>()) {
  state_->observer = std::move(observer);
  state_->fd = ::open(mountInfoPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (state_->fd < 0) {
    consoleLine("Mounts: cannot watch " + mountInfoPath);
    return;
  }
  state_->table = parseMountInfo(readAll(state_->fd));
  state_->stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (state_->stopFd < 0) return;
  state_->thread = std::thread([state = state_] {
    for (;;) {
      // POLLPRI or POLLERR on the mountinfo descriptor triggers a scan. The eventfd becomes
      // readable only when the destructor writes to it.
      pollfd fds[2] = {{state->fd, POLLPRI, 0}, {state->stopFd, POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      // The stop signal is tested before any pending change, so a stopping watcher scans no more.
      if (ready < 0 || (fds[1].revents & POLLIN)) return;
      if (fds[0].revents & (POLLPRI | POLLERR)) state->scan();
      if (fds[0].revents & POLLNVAL) return;
    }
  });
}

// Clears alive first, so nothing still queued reaches the observer. It then wakes the thread
// through the eventfd and joins it before closing the descriptors the thread polls.
MountWatcher::~MountWatcher() {
  state_->alive = false;
  if (state_->thread.joinable()) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(state_->stopFd, &one, sizeof one);
    state_->thread.join();
  }
  if (state_->stopFd >= 0) ::close(state_->stopFd);
  if (state_->fd >= 0) ::close(state_->fd);
}

// Runs on the caller's thread, but the notifications still arrive on the main queue.
void MountWatcher::rescan() {
  if (state_->fd >= 0) state_->scan();
}

}  // namespace appkit
