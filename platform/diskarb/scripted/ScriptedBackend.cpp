// The scripted disk backend for unit tests.
#include <sys/sysmacros.h>

#include "platform/diskarb/scripted/ScriptedBackend.hpp"

namespace platform::diskarb::scripted {

namespace {

// Partition type given to every volume that volume() builds.
constexpr const char* kBasicDataType = "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7";

std::uint64_t deviceNumber(unsigned major, unsigned minor) {
  return static_cast<std::uint64_t>(makedev(major, minor));
}

// The unit that wholeDiskUnit reports for the name, or 0 when it reports none; it spreads device
// numbers across disks.
unsigned unitOf(const std::string& name) {
  auto unit = wholeDiskUnit(name);
  return unit ? static_cast<unsigned>(*unit) : 0;
}

}  // namespace

// The constructor is private, so every instance is owned by a shared_ptr from the start; install()
// relies on that, because shared_from_this needs an owning shared_ptr.
std::shared_ptr<ScriptedBackend> ScriptedBackend::create() {
  return std::shared_ptr<ScriptedBackend>(new ScriptedBackend());
}

ScriptedBackend::ScriptedBackend() : registry_(std::make_shared<iokit::ScriptedRegistry>()) {}

ScriptedBackend::~ScriptedBackend() = default;

// Both the session backend and the registry source are switched, so descriptions and registry
// lookups see the same scripted disks.
void ScriptedBackend::install() {
  installBackend(shared_from_this());
  iokit::setRegistrySource(registry_);
}

void ScriptedBackend::uninstall() {
  installBackend(nullptr);
  iokit::setRegistrySource(nullptr);
}

DiskFacts ScriptedBackend::wholeDisk(std::string bsdName, std::uint64_t size) {
  DiskFacts facts;
  // Each whole disk takes a block of 16 minors: a disk whose unit is 1 gets minor 16, and its
  // partitions (see volume) get minors starting from there.
  facts.deviceNumber = deviceNumber(8, 16 * unitOf(bsdName));
  facts.size = size;
  facts.sysfsPath = "/sys/devices/scripted/host0/block/" + bsdName;
  facts.wholeSysfsPath = facts.sysfsPath;
  facts.deviceSysfsPath = "/sys/devices/scripted/host0/target0";
  facts.deviceSubsystem = "scsi";
  DriveFacts drive;
  drive.vendor = "Scripted";
  drive.model = "Flash Disk";
  drive.revision = "1.0";
  drive.connectionBus = "usb";
  drive.removable = true;
  drive.mediaRemovable = true;
  drive.ejectable = true;
  facts.drive = drive;
  facts.partitionTableType = "gpt";
  facts.idUsage = "partitiontable";
  facts.idType = "gpt";
  facts.bsdName = std::move(bsdName);
  return facts;
}

DiskFacts ScriptedBackend::loopDisk(std::string bsdName, std::string backingFile,
                                    std::uint64_t size) {
  DiskFacts facts;
  // Loop disks use the unit itself as the minor, with no 16-minor spacing.
  facts.deviceNumber = deviceNumber(7, unitOf(bsdName));
  facts.size = size;
  facts.sysfsPath = "/sys/devices/virtual/block/" + bsdName;
  facts.wholeSysfsPath = facts.sysfsPath;
  facts.isLoop = true;
  facts.loopBackingFile = std::move(backingFile);
  facts.partitionTableType = "gpt";
  facts.idUsage = "partitiontable";
  facts.idType = "gpt";
  facts.bsdName = std::move(bsdName);
  return facts;
}

DiskFacts ScriptedBackend::volume(std::string bsdName, const DiskFacts& whole, unsigned number,
                                  std::string fsType, std::string label) {
  DiskFacts facts;
  facts.wholeDisk = whole.bsdName;
  // Minor is the partition number plus the whole disk's block of 16: partition 2 of a unit-1 disk
  // gets minor 18.
  facts.deviceNumber = deviceNumber(259, number + 16 * unitOf(whole.bsdName));
  // A default 1 << 30 whole disk gives volumes of 268435456 bytes each.
  facts.size = whole.size / 4;
  facts.logicalBlockSize = whole.logicalBlockSize;
  facts.sysfsPath = whole.sysfsPath + "/" + bsdName;
  facts.wholeSysfsPath = whole.sysfsPath;
  facts.deviceSysfsPath = whole.deviceSysfsPath;
  facts.deviceSubsystem = whole.deviceSubsystem;
  facts.drive = whole.drive;
  facts.isLoop = whole.isLoop;
  facts.loopBackingFile = whole.loopBackingFile;
  facts.partitionNumber = number;
  facts.partitionType = kBasicDataType;
  // The suffix 10 + number % 90 is always two digits (10 to 99); partition 1 ends in "11". idUuid
  // below uses the same suffix.
  facts.partitionUuid = "a33d9535-ffe5-034a-b661-0fa5134937" + std::to_string(10 + number % 90);
  facts.idUsage = "filesystem";
  facts.idType = std::move(fsType);
  facts.idLabel = std::move(label);
  facts.idUuid = "66BDA037577E2C" + std::to_string(10 + number % 90);
  facts.hasFilesystem = true;
  facts.bsdName = std::move(bsdName);
  return facts;
}

// The map and the registry change together under mutex_; store() runs afterwards, with mutex_
// released.
void ScriptedBackend::put(DiskFacts facts) {
  {
    std::lock_guard lock(mutex_);
    disks_[facts.bsdName] = facts;
    syncRegistry(facts);
  }
  store().put(std::move(facts));
}

// An unknown name does nothing at all: no edit, no registry sync, no store update.
void ScriptedBackend::change(const std::string& bsdName,
                             const std::function<void(DiskFacts&)>& edit) {
  DiskFacts facts;
  {
    std::lock_guard lock(mutex_);
    auto it = disks_.find(bsdName);
    if (it == disks_.end()) return;
    // `edit` runs with mutex_ held, so it must not call any member of this backend that takes
    // mutex_ (facts, put, change, remove ...).
    edit(it->second);
    facts = it->second;
    syncRegistry(facts);
  }
  store().put(std::move(facts));
}

// A name that is not present does nothing, not even store().remove.
void ScriptedBackend::remove(const std::string& bsdName) {
  {
    std::lock_guard lock(mutex_);
    auto it = disks_.find(bsdName);
    if (it == disks_.end()) return;
    registry_->removeEntry("IOService:" + it->second.sysfsPath);
    // Only a whole loop disk has the extra "/loop" parent entry that syncRegistry created, so only
    // it has one to delete.
    if (it->second.isLoop && !it->second.wholeDisk) {
      registry_->removeEntry("IOService:" + it->second.sysfsPath + "/loop");
    }
    DiskFacts removed = it->second;
    disks_.erase(it);
    // The whole disk's "Open" may change with its partition gone.
    if (removed.wholeDisk) {
      if (auto whole = disks_.find(*removed.wholeDisk); whole != disks_.end()) {
        syncRegistry(whole->second);
      }
    }
  }
  // As in put, the store is told with mutex_ released.
  store().remove(bsdName);
}

std::optional<DiskFacts> ScriptedBackend::facts(const std::string& bsdName) const {
  std::lock_guard lock(mutex_);
  auto it = disks_.find(bsdName);
  if (it == disks_.end()) return std::nullopt;
  return it->second;
}

// Called with mutex_ held: the media entry of `facts` and of its whole disk.
void ScriptedBackend::syncRegistry(const DiskFacts& facts) {
  // Builds and stores the media entry of one disk. A whole disk's "Open" and "Leaf" depend on its
  // partitions, so the whole map is scanned for disks naming it as whole disk.
  auto entryFor = [&](const DiskFacts& disk) {
    bool open = !disk.mountPoints.empty();
    bool hasPartitions = false;
    if (!disk.wholeDisk) {
      for (const auto& [name, other] : disks_) {
        if (other.wholeDisk && *other.wholeDisk == disk.bsdName) {
          hasPartitions = true;
          // Example: whole sdb with sdb1 mounted gives sdb "Open" true and "Leaf" false; sdb1 is a
          // leaf and is open only through its own mount points.
          open = open || !other.mountPoints.empty();
        }
      }
    }
    plist::Dictionary entry{
        {"IORegistryEntryName", disk.bsdName},
        {"BSD Name", disk.bsdName},
        {"BSD Major", static_cast<long long>(major(static_cast<dev_t>(disk.deviceNumber)))},
        {"BSD Minor", static_cast<long long>(minor(static_cast<dev_t>(disk.deviceNumber)))},
        {"Size", static_cast<unsigned long long>(disk.size)},
        {"Preferred Block Size", static_cast<long long>(disk.logicalBlockSize)},
        {"Whole", !disk.wholeDisk.has_value()},
        {"Leaf", disk.wholeDisk.has_value() || !hasPartitions},
        {"Writable", !disk.readOnly},
        {"Removable", disk.drive && disk.drive->removable},
        {"Open", open},
    };
    // Only partitions carry "Partition ID"; whole disks never get one.
    if (disk.wholeDisk) entry["Partition ID"] = static_cast<long long>(disk.partitionNumber);
    // A whole loop disk records its backing file as raw bytes under "image-path" (omitted when
    // empty), always reports "autoclear" false, and gets a child "/loop" entry.
    if (disk.isLoop && !disk.wholeDisk) {
      if (!disk.loopBackingFile.empty()) {
        entry["image-path"] = plist::Data(disk.loopBackingFile.begin(), disk.loopBackingFile.end());
      }
      entry["autoclear"] = false;
      registry_->setEntry("IOService:" + disk.sysfsPath + "/loop",
                          plist::Dictionary{{"IORegistryEntryName", "loop"}});
    }
    registry_->setEntry("IOService:" + disk.sysfsPath, std::move(entry));
  };
  entryFor(facts);
  // A partition change also refreshes its whole disk, whose "Open" and "Leaf" may have changed
  // with it.
  if (facts.wholeDisk) {
    if (auto whole = disks_.find(*facts.wholeDisk); whole != disks_.end()) entryFor(whole->second);
  }
}

// Outcomes queue per (operation, disk) pair and are consumed first in, first out by answer().
void ScriptedBackend::script(Operation operation, const std::string& bsdName, Outcome outcome) {
  std::lock_guard lock(mutex_);
  scripts_[{operation, bsdName}].push_back(std::move(outcome));
}

void ScriptedBackend::hold(bool held) {
  std::lock_guard lock(mutex_);
  holding_ = held;
}

// Each held request is popped under the lock but answered with mutex_ released. answer() takes
// mutex_ itself, and completions may call back into the backend. Stops early when fewer than
// `count` are held, so the return value can be smaller.
std::size_t ScriptedBackend::release(std::size_t count) {
  std::size_t released = 0;
  while (released < count) {
    Held next;
    {
      std::lock_guard lock(mutex_);
      if (held_.empty()) break;
      next = std::move(held_.front());
      held_.pop_front();
    }
    // Requests are answered in the order they were received.
    answer(next.call, next.done);
    ++released;
  }
  return released;
}

std::size_t ScriptedBackend::pending() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

std::vector<Call> ScriptedBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Every request is logged in calls_, held or not. While holding, the completion is stored and not
// called until release().
void ScriptedBackend::receive(Call call, Completion done) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    // The held check and the logging happen under one lock, so a release() on another thread never
    // sees a logged call that is missing from held_.
    if (holding_) {
      held_.push_back(Held{std::move(call), std::move(done)});
      return;
    }
  }
  answer(call, done);
}

void ScriptedBackend::answer(const Call& call, const Completion& done) {
  // A default Outcome is success, so a request with no scripted outcome succeeds.
  Outcome outcome;
  {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find({call.operation, call.bsdName});
    if (it != scripts_.end() && !it->second.empty()) {
      outcome = std::move(it->second.front());
      it->second.pop_front();
    }
  }
  // A scripted failure completes with its own message and status, and apply() is skipped, so the
  // disks stay unchanged.
  if (outcome.status != kDAReturnSuccess) {
    done(Error(outcome.message, outcome.status));
    return;
  }
  // Even a successful outcome fails with kDAReturnNotFound when the disk has been removed since
  // the request was made, e.g. by an earlier eject.
  if (!facts(call.bsdName)) {
    done(Error("/dev/" + call.bsdName + " went away.", kDAReturnNotFound));
    return;
  }
  apply(call);
  done(Result<void>());
}

void ScriptedBackend::apply(const Call& call) {
  switch (call.operation) {
    case Operation::Mount:
      // The mount point comes from the label, or from the BSD name when there is none: label
      // "DATA" gives "/media/scripted/DATA".
      change(call.bsdName, [](DiskFacts& facts) {
        facts.mountPoints = {"/media/scripted/" +
                             (facts.idLabel.empty() ? facts.bsdName : facts.idLabel)};
      });
      break;
    case Operation::Unmount:
      change(call.bsdName, [](DiskFacts& facts) { facts.mountPoints.clear(); });
      break;
    case Operation::Rename:
      change(call.bsdName, [&](DiskFacts& facts) { facts.idLabel = call.name; });
      break;
    case Operation::Eject: {
      // Partition names are collected under the lock, then removed with it released, because
      // remove() locks mutex_ itself.
      std::vector<std::string> partitions;
      {
        std::lock_guard lock(mutex_);
        for (const auto& [name, facts] : disks_) {
          if (facts.wholeDisk && *facts.wholeDisk == call.bsdName) partitions.push_back(name);
        }
      }
      // Partitions go first, so each removal re-syncs the still-present whole disk before it is
      // removed too. Ejecting a partition name finds no partitions and removes only that entry.
      for (const auto& name : partitions) remove(name);
      remove(call.bsdName);
      break;
    }
  }
}

void ScriptedBackend::mount(const std::string& bsdName, const std::vector<std::string>& options,
                            Completion done) {
  // Each request fills only the Call fields of its own operation; the others keep their defaults.
  receive(Call{Operation::Mount, bsdName, options, false, {}}, std::move(done));
}

void ScriptedBackend::unmount(const std::string& bsdName, bool force, Completion done) {
  receive(Call{Operation::Unmount, bsdName, {}, force, {}}, std::move(done));
}

void ScriptedBackend::eject(const std::string& bsdName, Completion done) {
  receive(Call{Operation::Eject, bsdName, {}, false, {}}, std::move(done));
}

void ScriptedBackend::rename(const std::string& bsdName, const std::string& name, Completion done) {
  receive(Call{Operation::Rename, bsdName, {}, false, name}, std::move(done));
}

}  // namespace platform::diskarb::scripted
