// The udisks2 backend (see Udisks2Backend.hpp).
#include <sdbus-c++/sdbus-c++.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "platform/diskarb/udisks2/Errors.hpp"
#include "platform/diskarb/udisks2/Names.hpp"
#include "platform/diskarb/udisks2/Sysfs.hpp"
#include "platform/diskarb/udisks2/Udisks2Backend.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace platform::diskarb::udisks2 {

namespace {

using namespace std::chrono_literals;
using Properties = std::map<std::string, sdbus::Variant>;
using Interfaces = std::map<std::string, Properties>;
using Objects = std::map<sdbus::ObjectPath, Interfaces>;
using Options = std::map<std::string, sdbus::Variant>;

constexpr auto kListTimeout = 15s;
constexpr auto kMountTimeout = 180s;
constexpr auto kShortTimeout = 60s;
// How long to wait for udisks2 to show the state a finished request caused.
constexpr auto kSettleTimeout = 10s;

template <typename T>
T property(const Interfaces& interfaces, const char* interface, const char* name, T fallback = {}) {
  auto i = interfaces.find(interface);
  if (i == interfaces.end()) return fallback;
  auto p = i->second.find(name);
  if (p == i->second.end() || !p->second.template containsValueOfType<T>()) return fallback;
  try {
    return p->second.template get<T>();
  } catch (const sdbus::Error&) {
    return fallback;
  }
}

// udisks2 byte strings end in a NUL byte.
std::string byteString(const std::vector<std::uint8_t>& bytes) {
  std::string text(bytes.begin(), bytes.end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::string baseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

Error errorFrom(const sdbus::Error& e) {
  std::string message = e.getMessage().empty() ? e.getName() : e.getMessage();
  return Error(message, statusForError(e.getName()));
}

Options noInteraction() {
  Options options;
  options["auth.no_user_interaction"] = sdbus::Variant(true);
  return options;
}

std::string join(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += ',';
    text += item;
  }
  return text;
}

class Udisks2Backend final : public Backend, public std::enable_shared_from_this<Udisks2Backend> {
 public:
  Udisks2Backend() = default;

  ~Udisks2Backend() override { disconnect(); }

  // Connects when not connected; the reason when that fails.
  Result<void> ready() override { return ensureConnected(); }

  Result<void> ensureConnected() {
    std::lock_guard connectLock(connectMutex_);
    if (connection_) {
      if (available_) return {};
      return reload();
    }
    try {
      auto connection = sdbus::createSystemBusConnection();
      auto manager = sdbus::createProxy(*connection, names::kService, names::kRootPath);
      std::weak_ptr<Udisks2Backend> weak = weak_from_this();
      manager->uponSignal(names::kInterfacesAdded)
          .onInterface(names::kObjectManager)
          .call([weak](const sdbus::ObjectPath& path, const Interfaces& interfaces) {
            if (auto self = weak.lock()) self->interfacesAdded(path, interfaces);
          });
      manager->uponSignal(names::kInterfacesRemoved)
          .onInterface(names::kObjectManager)
          .call([weak](const sdbus::ObjectPath& path, const std::vector<std::string>& removed) {
            if (auto self = weak.lock()) self->interfacesRemoved(path, removed);
          });
      manager->finishRegistration();
      auto bus = sdbus::createProxy(*connection, names::kBusService, names::kBusPath);
      bus->uponSignal(names::kNameOwnerChanged)
          .onInterface(names::kBusInterface)
          .call([weak](const std::string& name, const std::string&, const std::string& owner) {
            if (name != names::kService) return;
            if (auto self = weak.lock()) self->ownerChanged(owner);
          });
      bus->finishRegistration();
      std::string rule = std::string("type='signal',sender='") + names::kService + "',interface='" +
                         names::kProperties + "',member='" + names::kPropertiesChanged +
                         "',path_namespace='" + names::kRootPath + "'";
      auto match = connection->addMatch(rule, [weak](sdbus::Message& message) {
        if (auto self = weak.lock()) self->propertiesChanged(message);
      });
      connection->enterEventLoopAsync();
      connection_ = std::move(connection);
      manager_ = std::move(manager);
      bus_ = std::move(bus);
      match_ = std::move(match);
    } catch (const sdbus::Error& e) {
      lastError_ = "The system bus cannot be reached: " + e.getMessage();
      return Error(lastError_, kDAReturnNotReady);
    }
    return reload();
  }

  void mount(const std::string& bsdName, const std::vector<std::string>& options,
             Completion done) override {
    work([self = shared_from_this(), bsdName, options, done] {
      auto path = self->pathOf(bsdName);
      if (!path.ok()) return done(path.error());
      Options args = noInteraction();
      if (!options.empty()) args["options"] = sdbus::Variant(join(options));
      std::string mountPoint;
      try {
        auto proxy = sdbus::createProxy(*self->connection_, names::kService, *path);
        proxy->callMethod(names::kMount)
            .onInterface(names::kFilesystem)
            .withTimeout(kMountTimeout)
            .withArguments(args)
            .storeResultsTo(mountPoint);
      } catch (const sdbus::Error& e) {
        return done(errorFrom(e));
      }
      // The reply can come before the MountPoints property: wait for it.
      self->waitFor(bsdName, [&](const DiskFacts* facts) {
        if (!facts) return true;
        for (const auto& point : facts->mountPoints) {
          if (point == mountPoint) return true;
        }
        return false;
      });
      if (!self->store().find(bsdName)) {
        return done(
            Error("/dev/" + bsdName + " went away while it was being mounted.", kDAReturnNotFound));
      }
      done(Result<void>());
    });
  }

  void unmount(const std::string& bsdName, bool force, Completion done) override {
    work([self = shared_from_this(), bsdName, force, done] {
      auto path = self->pathOf(bsdName);
      if (!path.ok()) return done(path.error());
      Options args = noInteraction();
      if (force) args["force"] = sdbus::Variant(true);
      try {
        auto proxy = sdbus::createProxy(*self->connection_, names::kService, *path);
        proxy->callMethod(names::kUnmount)
            .onInterface(names::kFilesystem)
            .withTimeout(kShortTimeout)
            .withArguments(args);
      } catch (const sdbus::Error& e) {
        return done(errorFrom(e));
      }
      self->waitFor(bsdName,
                    [](const DiskFacts* facts) { return !facts || facts->mountPoints.empty(); });
      done(Result<void>());
    });
  }

  void eject(const std::string& bsdName, Completion done) override {
    work([self = shared_from_this(), bsdName, done] {
      auto path = self->pathOf(bsdName);
      if (!path.ok()) return done(path.error());
      auto record = self->store().find(bsdName);
      try {
        if (record && record->facts.isLoop) {
          auto proxy = sdbus::createProxy(*self->connection_, names::kService, *path);
          proxy->callMethod(names::kDelete)
              .onInterface(names::kLoop)
              .withTimeout(kShortTimeout)
              .withArguments(noInteraction());
          // Detached: wait until the device is gone (or shows no media).
          self->waitFor(bsdName, [](const DiskFacts* facts) { return !facts; });
        } else {
          auto drive = self->drivePathOf(*path);
          if (!drive) {
            return done(Error("/dev/" + bsdName + " has no drive that could eject it.",
                              kDAReturnUnsupported));
          }
          auto proxy = sdbus::createProxy(*self->connection_, names::kService, *drive);
          proxy->callMethod(names::kEject)
              .onInterface(names::kDrive)
              .withTimeout(kShortTimeout)
              .withArguments(noInteraction());
        }
      } catch (const sdbus::Error& e) {
        return done(errorFrom(e));
      }
      done(Result<void>());
    });
  }

  void rename(const std::string& bsdName, const std::string& name, Completion done) override {
    work([self = shared_from_this(), bsdName, name, done] {
      auto path = self->pathOf(bsdName);
      if (!path.ok()) return done(path.error());
      try {
        auto proxy = sdbus::createProxy(*self->connection_, names::kService, *path);
        proxy->callMethod(names::kSetLabel)
            .onInterface(names::kFilesystem)
            .withTimeout(kShortTimeout)
            .withArguments(name, noInteraction());
      } catch (const sdbus::Error& e) {
        return done(errorFrom(e));
      }
      self->waitFor(bsdName,
                    [&](const DiskFacts* facts) { return !facts || facts->idLabel == name; });
      done(Result<void>());
    });
  }

 private:
  // Runs blocking bus work on the global queue, never on the caller's queue.
  static void work(dispatch::Block block) { dispatch::globalQueue()->async(std::move(block)); }

  void disconnect() {
    std::unique_ptr<sdbus::IConnection> connection;
    {
      std::lock_guard connectLock(connectMutex_);
      if (!connection_) return;
      connection_->leaveEventLoop();
      match_ = {};
      manager_.reset();
      bus_.reset();
      connection = std::move(connection_);
    }
    // Cached values refer to the connection's messages: drop them first.
    std::lock_guard lock(cacheMutex_);
    objects_.clear();
  }

  Result<sdbus::ObjectPath> pathOf(const std::string& bsdName) {
    if (auto connected = ensureConnected(); !connected.ok()) return connected.error();
    std::lock_guard lock(cacheMutex_);
    for (const auto& [path, name] : names_) {
      if (name == bsdName) return path;
    }
    return Error("No disk /dev/" + bsdName + " is present.", kDAReturnNotFound);
  }

  std::optional<sdbus::ObjectPath> drivePathOf(const sdbus::ObjectPath& block) {
    std::lock_guard lock(cacheMutex_);
    auto it = objects_.find(block);
    if (it == objects_.end()) return std::nullopt;
    auto drive = property<sdbus::ObjectPath>(it->second, names::kBlock, "Drive");
    if (drive.empty() || drive == "/") return std::nullopt;
    return drive;
  }

  // Waits until `done` holds for the disk's facts (null once it is gone).
  void waitFor(const std::string& bsdName, const std::function<bool(const DiskFacts*)>& done) {
    std::unique_lock lock(cacheMutex_);
    changed_.wait_for(lock, kSettleTimeout, [&] {
      auto record = store().find(bsdName);
      return done(record ? &record->facts : nullptr);
    });
  }

  Result<void> reload() {
    Objects objects;
    try {
      manager_->callMethod(names::kGetManagedObjects)
          .onInterface(names::kObjectManager)
          .withTimeout(kListTimeout)
          .storeResultsTo(objects);
    } catch (const sdbus::Error& e) {
      std::lock_guard lock(cacheMutex_);
      lastError_ = "udisks2 cannot be reached: " + e.getMessage();
      available_ = false;
      objects_.clear();
      refresh();
      return Error(lastError_, kDAReturnNotReady);
    }
    std::lock_guard lock(cacheMutex_);
    available_ = true;
    objects_ = std::move(objects);
    refresh();
    return {};
  }

  void interfacesAdded(const sdbus::ObjectPath& path, const Interfaces& interfaces) {
    if (startsWith(path, names::kJobsPrefix)) return;
    std::lock_guard lock(cacheMutex_);
    auto& object = objects_[path];
    for (const auto& [name, properties] : interfaces) object[name] = properties;
    refresh();
  }

  void interfacesRemoved(const sdbus::ObjectPath& path, const std::vector<std::string>& removed) {
    if (startsWith(path, names::kJobsPrefix)) return;
    std::lock_guard lock(cacheMutex_);
    auto it = objects_.find(path);
    if (it == objects_.end()) return;
    for (const auto& name : removed) it->second.erase(name);
    if (it->second.empty()) objects_.erase(it);
    refresh();
  }

  void propertiesChanged(sdbus::Message& message) {
    std::string interface;
    Properties changed;
    std::vector<std::string> invalidated;
    try {
      message >> interface >> changed >> invalidated;
    } catch (const sdbus::Error&) {
      return;
    }
    const std::string path = message.getPath();
    if (startsWith(path, names::kJobsPrefix)) return;
    std::lock_guard lock(cacheMutex_);
    auto it = objects_.find(sdbus::ObjectPath(path));
    if (it == objects_.end()) return;  // InterfacesAdded brings the whole object
    auto& properties = it->second[interface];
    for (auto& [name, value] : changed) properties[name] = value;
    for (const auto& name : invalidated) properties.erase(name);
    refresh();
  }

  void ownerChanged(const std::string& owner) {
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
    std::map<std::string, DiskFacts> disks;
    std::map<sdbus::ObjectPath, std::string> names;
    for (const auto& [path, interfaces] : objects_) {
      if (!startsWith(path, names::kBlockDevicesPrefix)) continue;
      if (interfaces.find(names::kBlock) == interfaces.end()) continue;
      auto facts = factsFor(interfaces);
      if (!facts) continue;
      names[path] = facts->bsdName;
      disks[facts->bsdName] = std::move(*facts);
    }
    names_ = std::move(names);
    for (const auto& record : store().all()) {
      if (disks.find(record.facts.bsdName) == disks.end()) {
        store().remove(record.facts.bsdName);
        sysfs_.erase(record.facts.bsdName);
      }
    }
    for (auto& [name, facts] : disks) store().put(std::move(facts));
    changed_.notify_all();
  }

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
    using names::kBlock;
    DiskFacts facts;
    const std::string device =
        byteString(property<std::vector<std::uint8_t>>(interfaces, kBlock, "Device"));
    if (device.empty()) return std::nullopt;
    facts.bsdName = baseName(device);
    facts.size = property<std::uint64_t>(interfaces, kBlock, "Size");
    if (facts.size == 0) return std::nullopt;  // no media (an unused loop, an empty drive)
    facts.deviceNumber = property<std::uint64_t>(interfaces, kBlock, "DeviceNumber");
    facts.readOnly = property<bool>(interfaces, kBlock, "ReadOnly");
    facts.idUsage = property<std::string>(interfaces, kBlock, "IdUsage");
    facts.idType = property<std::string>(interfaces, kBlock, "IdType");
    facts.idVersion = property<std::string>(interfaces, kBlock, "IdVersion");
    facts.idLabel = property<std::string>(interfaces, kBlock, "IdLabel");
    facts.idUuid = property<std::string>(interfaces, kBlock, "IdUUID");
    facts.hintIconName = property<std::string>(interfaces, kBlock, "HintIconName");

    const SysfsFacts& sysfs = sysfsOf(facts.bsdName, facts.deviceNumber);
    facts.sysfsPath = sysfs.sysfsPath;
    facts.wholeSysfsPath = sysfs.wholeSysfsPath;
    facts.deviceSysfsPath = sysfs.deviceSysfsPath;
    facts.deviceSubsystem = sysfs.deviceSubsystem;
    facts.logicalBlockSize = sysfs.logicalBlockSize;

    const Interfaces* whole = &interfaces;
    if (interfaces.count(names::kPartition) != 0) {
      facts.partitionNumber = property<std::uint32_t>(interfaces, names::kPartition, "Number");
      facts.partitionType = property<std::string>(interfaces, names::kPartition, "Type");
      facts.partitionName = property<std::string>(interfaces, names::kPartition, "Name");
      facts.partitionUuid = property<std::string>(interfaces, names::kPartition, "UUID");
      auto table = property<sdbus::ObjectPath>(interfaces, names::kPartition, "Table");
      if (auto it = objects_.find(table); it != objects_.end()) {
        whole = &it->second;
        auto wholeDevice =
            byteString(property<std::vector<std::uint8_t>>(it->second, kBlock, "Device"));
        if (!wholeDevice.empty()) facts.wholeDisk = baseName(wholeDevice);
      }
    }
    if (!facts.wholeDisk && !sysfs.wholeName.empty()) facts.wholeDisk = sysfs.wholeName;
    if (whole == &interfaces && facts.wholeDisk) {
      // The partition's table object is not known yet: find the whole disk by name.
      for (const auto& [path, other] : objects_) {
        auto otherDevice = byteString(property<std::vector<std::uint8_t>>(other, kBlock, "Device"));
        if (!otherDevice.empty() && baseName(otherDevice) == *facts.wholeDisk) {
          whole = &other;
          break;
        }
      }
    }
    facts.partitionTableType = property<std::string>(interfaces, names::kPartitionTable, "Type");
    facts.isLoop = sysfs.isLoop || whole->count(names::kLoop) != 0;
    facts.loopBackingFile =
        byteString(property<std::vector<std::uint8_t>>(*whole, names::kLoop, "BackingFile"));
    if (facts.isLoop && facts.loopBackingFile.empty() && !sysfs.wholeSysfsPath.empty()) {
      // udisks2 can lag behind the kernel right after an attach.
      std::FILE* file = std::fopen((sysfs.wholeSysfsPath + "/loop/backing_file").c_str(), "r");
      if (file) {
        char buffer[4096] = {};
        if (std::fgets(buffer, sizeof buffer, file)) {
          std::string text(buffer);
          while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
          facts.loopBackingFile = text;
        }
        std::fclose(file);
      }
    }

    facts.hasFilesystem = interfaces.count(names::kFilesystem) != 0;
    for (const auto& point : property<std::vector<std::vector<std::uint8_t>>>(
             interfaces, names::kFilesystem, "MountPoints")) {
      auto text = byteString(point);
      if (!text.empty()) facts.mountPoints.push_back(text);
    }

    auto drivePath = property<sdbus::ObjectPath>(*whole, kBlock, "Drive");
    if (auto it = objects_.find(drivePath); it != objects_.end()) {
      const Interfaces& drive = it->second;
      using names::kDrive;
      DriveFacts d;
      d.vendor = property<std::string>(drive, kDrive, "Vendor");
      d.model = property<std::string>(drive, kDrive, "Model");
      d.revision = property<std::string>(drive, kDrive, "Revision");
      d.wwn = property<std::string>(drive, kDrive, "WWN");
      d.connectionBus = property<std::string>(drive, kDrive, "ConnectionBus");
      d.media = property<std::string>(drive, kDrive, "Media");
      d.removable = property<bool>(drive, kDrive, "Removable");
      d.mediaRemovable = property<bool>(drive, kDrive, "MediaRemovable");
      d.ejectable = property<bool>(drive, kDrive, "Ejectable");
      facts.drive = d;
    }
    return facts;
  }

  std::mutex connectMutex_;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> manager_;
  std::unique_ptr<sdbus::IProxy> bus_;
  sdbus::Slot match_;

  std::mutex cacheMutex_;
  std::condition_variable changed_;
  Objects objects_;
  std::map<sdbus::ObjectPath, std::string> names_;
  std::map<std::string, std::pair<std::uint64_t, SysfsFacts>> sysfs_;
  std::string lastError_;
  std::atomic<bool> available_{false};
};

}  // namespace

BackendPtr makeUdisks2Backend() {
  auto backend = std::make_shared<Udisks2Backend>();
  if (auto connected = backend->ensureConnected(); !connected.ok()) {
    std::fprintf(stderr, "diskarb: %s\n", connected.error().message.c_str());
  }
  return backend;
}

}  // namespace platform::diskarb::udisks2
