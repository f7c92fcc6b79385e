// The udisks2 backend (see Udisks2Backend.hpp).
#include <sdbus-c++/sdbus-c++.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <variant>

#include "platform/core/SdbusVariantLock.hpp"
#include "platform/core/VolumeLabel.hpp"
#include "platform/diskarb/udisks2/Errors.hpp"
#include "platform/diskarb/udisks2/Facts.hpp"
#include "platform/diskarb/udisks2/Names.hpp"
#include "platform/diskarb/udisks2/NtfsProbe.hpp"
#include "platform/diskarb/udisks2/Properties.hpp"
#include "platform/diskarb/udisks2/Settle.hpp"
#include "platform/diskarb/udisks2/Sysfs.hpp"
#include "platform/diskarb/udisks2/Udisks2Backend.hpp"

#include "platform/diskarb/HibernateCheck.hpp"
#include "platform/diskarb/MountDriver.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace platform::diskarb::udisks2 {

namespace {

using namespace std::chrono_literals;
using Options = std::map<std::string, sdbus::Variant>;
using WireProperties = std::map<std::string, sdbus::Variant>;
using WireInterfaces = std::map<std::string, WireProperties>;
using WireObjects = std::map<sdbus::ObjectPath, WireInterfaces>;

// Bounds on the GetManagedObjects call, on Mount (given longer since it can run a file system
// check or a FUSE helper), and on Unmount, SetLabel, Eject and Loop.Delete.
constexpr auto kListTimeout = 15s;
constexpr auto kMountTimeout = 180s;
constexpr auto kShortTimeout = 60s;

// Variants are only made, read and released while holding the process-wide
// variant lock (see platform/core/SdbusVariantLock.hpp).
std::mutex& variantMutex() { return platform::sdbusVariantMutex(); }

using namespace std::chrono;

// Only properties of these six interfaces enter the cache; any other interface of an object is
// dropped at conversion.
bool interesting(const std::string& interface) {
  for (const char* name : {names::kBlock, names::kPartition, names::kPartitionTable,
                           names::kFilesystem, names::kLoop, names::kDrive}) {
    if (interface == name) return true;
  }
  return false;
}

// Tries the types in this order; an object path is kept as a string (Block's Drive, for one). Any
// other type, or a failed read, gives monostate.
Plain plain(const sdbus::Variant& value) {
  try {
    if (value.containsValueOfType<bool>()) return value.get<bool>();
    if (value.containsValueOfType<std::uint32_t>()) return value.get<std::uint32_t>();
    if (value.containsValueOfType<std::uint64_t>()) return value.get<std::uint64_t>();
    if (value.containsValueOfType<std::string>()) return value.get<std::string>();
    if (value.containsValueOfType<sdbus::ObjectPath>()) {
      return std::string(value.get<sdbus::ObjectPath>());
    }
    if (value.containsValueOfType<Bytes>()) return value.get<Bytes>();
    if (value.containsValueOfType<ByteStrings>()) return value.get<ByteStrings>();
  } catch (const sdbus::Error&) {
  }
  return std::monostate{};
}

// Values that did not convert are left out, so property<T> returns its fallback for them.
Properties plain(const WireProperties& properties) {
  Properties out;
  for (const auto& [name, value] : properties) {
    Plain converted = plain(value);
    if (!std::holds_alternative<std::monostate>(converted)) out.emplace(name, std::move(converted));
  }
  return out;
}

Interfaces plain(const WireInterfaces& interfaces) {
  Interfaces out;
  for (const auto& [name, properties] : interfaces) {
    if (interesting(name)) out.emplace(name, plain(properties));
  }
  return out;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The message falls back to the D-Bus error name when udisks2 gave none; the code comes from
// statusForError.
Error errorFrom(const sdbus::Error& e) {
  std::string message = e.getMessage().empty() ? e.getName() : e.getMessage();
  return Error(message, statusForError(e.getName()));
}

// Appends the a{sv} options of a udisks2 call; variants only under the lock.
void appendOptions(sdbus::MethodCall& call, const std::vector<std::pair<std::string, bool>>& flags,
                   const std::string& mountOptions = {}) {
  std::lock_guard lock(variantMutex());
  Options options;
  // Set on every call: polkit refuses rather than prompting the user.
  options["auth.no_user_interaction"] = sdbus::Variant(true);
  for (const auto& [name, value] : flags) options[name] = sdbus::Variant(value);
  // `mountOptions` arrives joined by commas, e.g. {"ro","noexec"} as "ro,noexec"; an empty string
  // adds no "options" entry.
  if (!mountOptions.empty()) options["options"] = sdbus::Variant(mountOptions);
  call << options;
}

// sdbus-c++ takes call timeouts in microseconds, e.g. 60 s gives 60000000.
std::uint64_t usec(std::chrono::seconds timeout) {
  return static_cast<std::uint64_t>(duration_cast<microseconds>(timeout).count());
}

std::string join(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += ',';
    text += item;
  }
  return text;
}

// Two threads touch the backend: the bus thread runs signal handlers and reply callbacks, and the
// global queue runs requests. cacheMutex_ guards the cache and the store writes, connectMutex_
// guards the connection. Requests hold shared_from_this until they complete.
class Udisks2Backend final : public Backend, public std::enable_shared_from_this<Udisks2Backend> {
 public:
  explicit Udisks2Backend(std::chrono::milliseconds settleTimeout)
      : settleTimeout_(settleTimeout) {}

  // disconnect stops the bus thread before any member the handlers use is destroyed.
  ~Udisks2Backend() override { disconnect(); }

  // `connection` is declared before the lock, so the connection is destroyed only after
  // connectMutex_ is released; the event loop is left first and the match and proxies dropped
  // before the connection they belong to.
  void disconnect() {
    std::unique_ptr<sdbus::IConnection> connection;
    std::lock_guard connectLock(connectMutex_);
    if (!connection_) return;
    connection_->leaveEventLoop();
    match_ = {};
    manager_.reset();
    bus_.reset();
    connection = std::move(connection_);
    // connection_ is now null, so the next ensureConnected builds a new connection.
    available_ = false;
  }

  // Connects when not connected; the reason when that fails.
  Result<void> ready() override { return ensureConnected(); }

  // When connected but udisks2 was unavailable, a fresh reload is tried instead of reconnecting.
  Result<void> ensureConnected() {
    std::lock_guard connectLock(connectMutex_);
    if (connection_) {
      if (available_) return {};
      return reload();
    }
    try {
      auto connection = sdbus::createSystemBusConnection();
      auto manager = sdbus::createProxy(*connection, names::kService, names::kRootPath);
      // The handlers run on the bus thread, which the destructor stops
      // before anything they use goes away; they must not own the backend
      // (its last owner would then destroy it on the bus thread itself).
      manager->registerSignalHandler(names::kObjectManager, names::kInterfacesAdded,
                                     [this](sdbus::Signal& signal) {
                                       // The signal is read and converted under the variant lock;
                                       // interfacesAdded then runs without it, taking only
                                       // cacheMutex_. A signal that fails to parse is ignored.
                                       sdbus::ObjectPath path;
                                       Interfaces interfaces;
                                       try {
                                         std::lock_guard lock(variantMutex());
                                         WireInterfaces wire;
                                         signal >> path >> wire;
                                         interfaces = plain(wire);
                                       } catch (const sdbus::Error&) {
                                         return;
                                       }
                                       interfacesAdded(path, interfaces);
                                     });
      // Its arguments hold no variants, so this handler needs no variant lock.
      manager->uponSignal(names::kInterfacesRemoved)
          .onInterface(names::kObjectManager)
          .call([this](const sdbus::ObjectPath& path, const std::vector<std::string>& removed) {
            interfacesRemoved(path, removed);
          });
      manager->finishRegistration();
      auto bus = sdbus::createProxy(*connection, names::kBusService, names::kBusPath);
      bus->uponSignal(names::kNameOwnerChanged)
          .onInterface(names::kBusInterface)
          .call([this](const std::string& name, const std::string&, const std::string& owner) {
            // An empty new owner means udisks2 left the bus; any other owner means it started or
            // restarted.
            if (name == names::kService) ownerChanged(owner);
          });
      bus->finishRegistration();
      // Catches PropertiesChanged from udisks2 for every object below its root path, e.g.
      // ".../block_devices/sda1", with one rule.
      std::string rule = std::string("type='signal',sender='") + names::kService + "',interface='" +
                         names::kProperties + "',member='" + names::kPropertiesChanged +
                         "',path_namespace='" + names::kRootPath + "'";
      auto match = connection->addMatch(
          rule, [this](sdbus::Message& message) { propertiesChanged(message); });
      // From here on the handlers can run on the bus thread.
      connection->enterEventLoopAsync();
      // Members are set only after every step succeeded; on an exception the locals are destroyed
      // and connection_ stays null, so the next call retries from the start.
      connection_ = std::move(connection);
      manager_ = std::move(manager);
      bus_ = std::move(bus);
      match_ = std::move(match);
    } catch (const sdbus::Error& e) {
      lastError_ = "The system bus cannot be reached: " + e.getMessage();
      return Error(lastError_, kDAReturnNotReady);
    }
    // Fills the cache with the first full snapshot; its failure is returned even though the
    // connection is kept.
    return reload();
  }

  void mount(const std::string& bsdName, const std::vector<std::string>& options,
             Completion done) override {
    // `self` keeps the backend alive until the block has run and called `done`.
    work([self = shared_from_this(), bsdName, options, done] {
      auto path = self->pathOf(bsdName);
      if (!path.ok()) return done(path.error());
      done(self->mountNow(bsdName, *path, options));
    });
  }

  void unmount(const std::string& bsdName, bool force, Completion done) override {
    work([self = shared_from_this(), bsdName, force, done] {
      auto path = self->pathOf(bsdName);
      if (!path.ok()) return done(path.error());
      done(self->unmountNow(bsdName, *path, force));
    });
  }

  void eject(const std::string& bsdName, Completion done) override {
    work([self = shared_from_this(), bsdName, done] {
      auto path = self->pathOf(bsdName);
      if (!path.ok()) return done(path.error());
      // Loop devices are detached with Loop.Delete on their block object; any other disk is
      // ejected through its Drive object.
      auto record = self->store().find(bsdName);
      try {
        if (record && record->facts.isLoop) {
          auto proxy = sdbus::createProxy(*self->connection_, names::kService, *path);
          auto call = proxy->createMethodCall(names::kLoop, names::kDelete);
          appendOptions(call, {});
          proxy->callMethod(call, usec(kShortTimeout));
        } else {
          auto drive = self->drivePathOf(*path);
          if (!drive) {
            return done(Error("/dev/" + bsdName + " has no drive that could eject it.",
                              kDAReturnUnsupported));
          }
          auto proxy = sdbus::createProxy(*self->connection_, names::kService, *drive);
          auto call = proxy->createMethodCall(names::kDrive, names::kEject);
          appendOptions(call, {});
          proxy->callMethod(call, usec(kShortTimeout));
        }
      } catch (const sdbus::Error& e) {
        return done(errorFrom(e));
      }
      // Detached or ejected: the device goes away (or shows no media).
      done(self->settle({ExpectedChange::Kind::Ejected, bsdName, {}}));
    });
  }

  // NTFS and exFAT labels are written while the volume is unmounted (their
  // tools refuse a mounted device): a mounted one is unmounted, relabelled
  // and mounted again, as renaming a mounted volume does on the platform.
  void rename(const std::string& bsdName, const std::string& name, Completion done) override {
    work([self = shared_from_this(), bsdName, name, done] {
      auto path = self->pathOf(bsdName);
      if (!path.ok()) return done(path.error());
      auto record = self->store().find(bsdName);
      // A name the file system cannot hold is refused, never cut short, and
      // so is one its label tool would read as an option.
      if (record) {
        // Checked only when the disk is known; an unknown disk goes straight on to SetLabel.
        if (auto fits = checkVolumeLabel(record->facts.idType, name); !fits) {
          return done(Error(fits.error().message, kDAReturnBadArgument));
        }
      }
      // Only mounted NTFS and exFAT volumes are taken through unmount, relabel and mount.
      const bool remount = record && !record->facts.mountPoints.empty() &&
                           (record->facts.idType == "ntfs" || record->facts.idType == "exfat");
      if (remount) {
        // An unmount failure ends the request before anything is relabelled.
        if (auto unmounted = self->unmountNow(bsdName, *path, false); !unmounted.ok()) {
          return done(unmounted);
        }
      }
      Result<void> labelled;
      try {
        auto proxy = sdbus::createProxy(*self->connection_, names::kService, *path);
        auto call = proxy->createMethodCall(names::kFilesystem, names::kSetLabel);
        call << name;
        appendOptions(call, {});
        proxy->callMethod(call, usec(kShortTimeout));
        labelled = self->settle({ExpectedChange::Kind::Renamed, bsdName, name});
      } catch (const sdbus::Error& e) {
        labelled = errorFrom(e);
      }
      // The volume is mounted again even when relabelling failed; a mount failure is reported only
      // when the label succeeded, otherwise the label's error wins.
      if (remount) {
        auto mounted = self->mountNow(bsdName, *path, {});
        if (!mounted.ok() && labelled.ok()) {
          return done(Error(
              "The volume was renamed but could not be mounted again: " + mounted.error().message,
              mounted.error().code));
        }
      }
      done(labelled);
    });
  }

 private:
  Result<void> mountNow(const std::string& bsdName, const std::string& path,
                        const std::vector<std::string>& options) {
    std::string mountPoint;
    try {
      auto proxy = sdbus::createProxy(*connection_, names::kService, path);
      auto call = proxy->createMethodCall(names::kFilesystem, names::kMount);
      appendOptions(call, {}, join(options));
      // Mount's reply carries the mount point udisks2 chose.
      auto reply = proxy->callMethod(call, usec(kMountTimeout));
      reply >> mountPoint;
    } catch (const sdbus::Error& e) {
      auto error = errorFrom(e);
      // udisks2 hides why ntfs-3g refused the volume: ask ntfs-3g.
      if (e.getName() == names::kErrorFailed) {
        auto record = store().find(bsdName);
        if (record && record->facts.idType == "ntfs") {
          const std::string device = "/dev/" + bsdName;
          error.message = ntfsRefusalMessage(device, error.message, runNtfsProbe(device));
        }
      }
      return error;
    }
    // The reply can come before the MountPoints property: wait for it.
    auto settled = settle({ExpectedChange::Kind::Mounted, bsdName, mountPoint});
    if (!settled.ok()) return settled;
    // Runs only once the mount point shows, so mountinfo already lists it.
    return applyHibernateCheck(bsdName, path, options, mountPoint);
  }

  // ntfs-3g mounts a hibernated (or fast-restarted) NTFS volume read-only
  // when read-write was asked for, without failing. With the helper's
  // hibernation check on, that read-only mount is undone and the mount
  // fails with ntfs-3g's reason; with it off, the volume stays mounted
  // read-only. The hibernation file is never removed.
  Result<void> applyHibernateCheck(const std::string& bsdName, const std::string& path,
                                   const std::vector<std::string>& options,
                                   const std::string& mountPoint) {
    // Each check below ends with success and leaves the mount in place: not NTFS, a read-only
    // device, "ro" asked for, a mount that is not read-only, or the check turned off.
    auto record = store().find(bsdName);
    if (!record || record->facts.idType != "ntfs" || record->facts.readOnly) return {};
    if (std::find(options.begin(), options.end(), "ro") != options.end()) return {};
    if (!mountedReadOnly(readMountInfo(), mountPoint)) return {};
    if (!hibernateCheckEnabled()) return {};
    const std::string device = "/dev/" + bsdName;
    // The probe needs the volume free (a mounted one reads as in use).
    if (auto unmounted = unmountNow(bsdName, path, false); !unmounted.ok()) {
      return Error("ntfs-3g mounted " + device +
                       " only read-only (hibernated), and undoing that mount failed: " +
                       unmounted.error().message,
                   kDAReturnNotPermitted);
    }
    // Probed after the unmount; e.g. exit status 14 yields the hibernation sentence, and the
    // request fails with kDAReturnNotPermitted whatever the probe says.
    auto probe = runNtfsProbe(device);
    return Error(
        ntfsRefusalMessage(device, "ntfs-3g would mount " + device + " only read-only", probe),
        kDAReturnNotPermitted);
  }

  Result<void> unmountNow(const std::string& bsdName, const std::string& path, bool force) {
    try {
      auto proxy = sdbus::createProxy(*connection_, names::kService, path);
      auto call = proxy->createMethodCall(names::kFilesystem, names::kUnmount);
      // Only a forced unmount carries an option beyond auth.no_user_interaction.
      appendOptions(call, force ? std::vector<std::pair<std::string, bool>>{{"force", true}}
                                : std::vector<std::pair<std::string, bool>>{});
      proxy->callMethod(call, usec(kShortTimeout));
    } catch (const sdbus::Error& e) {
      return errorFrom(e);
    }
    // MountPoints can lag behind the reply: wait for it to empty.
    return settle({ExpectedChange::Kind::Unmounted, bsdName, {}});
  }

  // Runs blocking bus work on the global queue, never on the caller's queue.
  static void work(dispatch::Block block) { dispatch::globalQueue()->async(std::move(block)); }

  // Connects (and reloads) first when needed, then searches names_ linearly for the BSD name.
  Result<std::string> pathOf(const std::string& bsdName) {
    if (auto connected = ensureConnected(); !connected.ok()) return connected.error();
    std::lock_guard lock(cacheMutex_);
    for (const auto& [path, name] : names_) {
      if (name == bsdName) return path;
    }
    return Error("No disk /dev/" + bsdName + " is present.", kDAReturnNotFound);
  }

  std::optional<std::string> drivePathOf(const std::string& block) {
    std::lock_guard lock(cacheMutex_);
    auto it = objects_.find(block);
    if (it == objects_.end()) return std::nullopt;
    auto drive = property<std::string>(it->second, names::kBlock, "Drive");
    // udisks2 gives "/" for a block device without a drive.
    if (drive.empty() || drive == "/") return std::nullopt;
    return drive;
  }

  // Waits until udisks2 shows the change a finished request caused; a
  // failure when it does not show in time.
  Result<void> settle(const ExpectedChange& change) {
    // waitForChange releases cacheMutex_ while it waits, which lets the bus thread's refresh
    // update the store and notify changed_.
    std::unique_lock lock(cacheMutex_);
    std::optional<DiskRecord> record;
    // `record` lives outside the lambda so the pointer it returns stays valid until the next
    // lookup.
    return waitForChange(lock, changed_, settleTimeout_, change, [&]() -> const DiskFacts* {
      record = store().find(change.bsdName);
      return record ? &record->facts : nullptr;
    });
  }

  // Reads every object again. The reply is applied on the bus thread, in
  // order with the signals: a change signalled after the snapshot is applied
  // after it, never overwritten by it.
  Result<void> reload() {
    // Shared with the reply callback, which can still run after reload has given up waiting.
    struct Wait {
      std::mutex mutex;
      std::condition_variable done;
      bool finished = false;
      std::optional<std::string> error;
    };
    auto wait = std::make_shared<Wait>();
    auto finish = [wait](std::optional<std::string> error) {
      std::lock_guard lock(wait->mutex);
      wait->finished = true;
      wait->error = std::move(error);
      wait->done.notify_all();
    };
    try {
      auto call = manager_->createMethodCall(names::kObjectManager, names::kGetManagedObjects);
      // Asynchronous, so the reply is handled on the bus thread in order with the signals.
      manager_->callMethod(
          call,
          [this, finish](sdbus::MethodReply& reply, const sdbus::Error* error) {
            if (error)
              return finish(error->getMessage().empty() ? error->getName() : error->getMessage());
            Objects objects;
            try {
              std::lock_guard lock(variantMutex());
              WireObjects wire;
              reply >> wire;
              for (const auto& [path, interfaces] : wire) {
                if (!startsWith(path, names::kJobsPrefix)) objects.emplace(path, plain(interfaces));
              }
            } catch (const sdbus::Error& e) {
              return finish(e.getMessage());
            }
            {
              // The snapshot replaces the whole cache.
              std::lock_guard lock(cacheMutex_);
              available_ = true;
              objects_ = std::move(objects);
              refresh();
            }
            finish(std::nullopt);
          },
          usec(kListTimeout));
    } catch (const sdbus::Error& e) {
      finish(e.getMessage());
    }
    std::unique_lock lock(wait->mutex);
    // Waits 5 s longer than the call's own timeout, so a call timeout normally arrives as an error
    // first.
    if (!wait->done.wait_for(lock, kListTimeout + 5s, [&] { return wait->finished; })) {
      wait->error = "no answer in time";
    }
    if (!wait->error) return {};
    // On failure the cache is emptied and refresh removes every disk from the store.
    std::lock_guard cacheLock(cacheMutex_);
    lastError_ = "udisks2 cannot be reached: " + *wait->error;
    available_ = false;
    objects_.clear();
    refresh();
    return Error(lastError_, kDAReturnNotReady);
  }

  void interfacesAdded(const std::string& path, const Interfaces& interfaces) {
    if (startsWith(path, names::kJobsPrefix)) return;
    std::lock_guard lock(cacheMutex_);
    // Creates the object when new; each named interface replaces its previous properties, and the
    // object's other interfaces are kept.
    auto& object = objects_[path];
    for (const auto& [name, properties] : interfaces) object[name] = properties;
    refresh();
  }

  void interfacesRemoved(const std::string& path, const std::vector<std::string>& removed) {
    if (startsWith(path, names::kJobsPrefix)) return;
    std::lock_guard lock(cacheMutex_);
    auto it = objects_.find(path);
    if (it == objects_.end()) return;
    for (const auto& name : removed) it->second.erase(name);
    // An object with no interfaces left is dropped.
    if (it->second.empty()) objects_.erase(it);
    refresh();
  }

  void propertiesChanged(sdbus::Message& message) {
    std::string interface;
    Properties changed;
    std::vector<std::string> invalidated;
    try {
      std::lock_guard lock(variantMutex());
      WireProperties wire;
      message >> interface >> wire >> invalidated;
      // Tested before conversion, so properties of uncached interfaces are never converted.
      if (!interesting(interface)) return;
      changed = plain(wire);
    } catch (const sdbus::Error&) {
      return;
    }
    const std::string path = message.getPath();
    if (startsWith(path, names::kJobsPrefix)) return;
    std::lock_guard lock(cacheMutex_);
    auto it = objects_.find(path);
    if (it == objects_.end()) return;  // InterfacesAdded brings the whole object
    auto& properties = it->second[interface];
    for (auto& [name, value] : changed) properties[name] = std::move(value);
    // Invalidated properties are erased, so property<T> falls back for them until udisks2 sends a
    // value.
    for (const auto& name : invalidated) properties.erase(name);
    refresh();
  }

  void ownerChanged(const std::string& owner) {
    // A weak pointer, so the queued block does not keep the backend alive; a destroyed backend
    // skips the work.
    std::weak_ptr<Udisks2Backend> weak = weak_from_this();
    // Re-read on the global queue: never block the bus thread with a call.
    work([weak, owner] {
      auto self = weak.lock();
      if (!self) return;
      if (owner.empty()) {
        std::lock_guard lock(self->cacheMutex_);
        self->objects_.clear();
        self->lastError_ = "udisks2 left the system bus.";
        self->available_ = false;
        self->refresh();
      } else {
        (void)self->reload();
      }
    });
  }

  // Recomputes every disk's facts from the cache and puts them in the store,
  // which reports what changed. Called with cacheMutex_ held.
  void refresh() {
    // Only block_devices objects with a Block interface become disks, and factsFor can still
    // reject one.
    std::map<std::string, DiskFacts> disks;
    std::map<std::string, std::string> names;
    for (const auto& [path, interfaces] : objects_) {
      if (!startsWith(path, names::kBlockDevicesPrefix)) continue;
      if (interfaces.find(names::kBlock) == interfaces.end()) continue;
      auto facts = factsFor(interfaces);
      if (!facts) continue;
      names[path] = facts->bsdName;
      disks[facts->bsdName] = std::move(*facts);
    }
    names_ = std::move(names);
    // Disks missing from the new set leave the store, and their sysfs readings are dropped too.
    for (const auto& record : store().all()) {
      if (disks.find(record.facts.bsdName) == disks.end()) {
        store().remove(record.facts.bsdName);
        sysfs_.erase(record.facts.bsdName);
      }
    }
    for (auto& [name, facts] : disks) store().put(std::move(facts));
    // Wakes every settle waiter to test its change again.
    changed_.notify_all();
  }

  // Cached by BSD name and read again when the device number changes or the last read found
  // nothing; e.g. loop0 attached to a new file under a new number is read afresh.
  const SysfsFacts& sysfsOf(const std::string& bsdName, std::uint64_t deviceNumber) {
    auto it = sysfs_.find(bsdName);
    if (it != sysfs_.end() && it->second.first == deviceNumber && it->second.second.found) {
      return it->second.second;
    }
    auto& slot = sysfs_[bsdName];
    slot = {deviceNumber, readSysfsFacts(bsdName)};
    return slot.second;
  }

  std::optional<DiskFacts> factsFor(const Interfaces& interfaces) {
    SysfsSource source{
        [this](const std::string& name, std::uint64_t deviceNumber) {
          return sysfsOf(name, deviceNumber);
        },
        readLoopBackingFile,
    };
    auto facts = factsFromProperties(objects_, interfaces, source);
    if (facts && !facts->mountPoints.empty()) {
      // The type actually mounted, read from mountinfo for the first mount point only.
      facts->mountedType = mountedFileSystemType(readMountInfo(), facts->mountPoints.front());
    }
    return facts;
  }

  // connectMutex_ guards these four; match_ holds the PropertiesChanged subscription alive.
  std::mutex connectMutex_;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> manager_;
  std::unique_ptr<sdbus::IProxy> bus_;
  sdbus::Slot match_;

  // Guards objects_, names_, sysfs_ and writes to the store; settle waits on changed_ with it.
  std::mutex cacheMutex_;
  std::condition_variable changed_;
  Objects objects_;
  // Object path to BSD name, rebuilt on every refresh.
  std::map<std::string, std::string> names_;
  std::map<std::string, std::pair<std::uint64_t, SysfsFacts>> sysfs_;
  std::string lastError_;
  // False when udisks2 cannot be reached; ensureConnected reloads while it stays false.
  std::atomic<bool> available_{false};
  const std::chrono::milliseconds settleTimeout_;
};

}  // namespace

BackendPtr makeUdisks2Backend(std::chrono::milliseconds settleTimeout) {
  {
    // Makes the bus library build its shared plain-message bus now, so that
    // an exit handler registered after this runs before that bus goes away.
    std::lock_guard lock(variantMutex());
    sdbus::Variant pin(true);
  }
  auto backend = std::make_shared<Udisks2Backend>(settleTimeout);
  // A failure is only logged: the backend is returned anyway, and each later request retries
  // through ensureConnected.
  if (auto connected = backend->ensureConnected(); !connected.ok()) {
    std::fprintf(stderr, "diskarb: %s\n", connected.error().message.c_str());
  }
  return backend;
}

void stopUdisks2Backend(const BackendPtr& backend) {
  // Any other kind of backend is left untouched.
  if (auto* udisks = dynamic_cast<Udisks2Backend*>(backend.get())) udisks->disconnect();
}

}  // namespace platform::diskarb::udisks2
