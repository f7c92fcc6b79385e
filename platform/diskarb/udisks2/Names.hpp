// Every D-Bus name the udisks2 backend uses, in one place.
#pragma once

namespace platform::diskarb::udisks2::names {

// Well-known bus name of udisks2: every proxy the backend makes targets it, the PropertiesChanged
// match rule filters on it as sender, and NameOwnerChanged is heeded only for this name.
inline constexpr const char* kService = "org.freedesktop.UDisks2";
// Object path that carries the ObjectManager: GetManagedObjects and the InterfacesAdded and
// InterfacesRemoved signals go through a proxy on it, and it is the path_namespace of the
// PropertiesChanged match, so every object below it is covered.
inline constexpr const char* kRootPath = "/org/freedesktop/UDisks2";
inline constexpr const char* kManagerPath = "/org/freedesktop/UDisks2/Manager";
// A block device's object path is this prefix plus its kernel name, e.g. "/dev/loop0" maps to
// ".../block_devices/loop0"; only objects under this prefix become disks.
inline constexpr const char* kBlockDevicesPrefix = "/org/freedesktop/UDisks2/block_devices/";
inline constexpr const char* kDrivesPrefix = "/org/freedesktop/UDisks2/drives/";
// Objects under this prefix are skipped by every cache update, by reload, signals and property
// changes alike.
inline constexpr const char* kJobsPrefix = "/org/freedesktop/UDisks2/jobs/";

// The six interfaces from here to kDrive are the ones the backend caches; properties of any other
// interface are dropped when a reply or signal is read.
inline constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
inline constexpr const char* kPartition = "org.freedesktop.UDisks2.Partition";
inline constexpr const char* kPartitionTable = "org.freedesktop.UDisks2.PartitionTable";
inline constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
inline constexpr const char* kLoop = "org.freedesktop.UDisks2.Loop";
inline constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";
inline constexpr const char* kManager = "org.freedesktop.UDisks2.Manager";

// Its InterfacesAdded and InterfacesRemoved signals keep the object cache current between full
// reads.
inline constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
// PropertiesChanged arrives on this interface and is caught by a raw match rule, not a proxy
// handler.
inline constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// The bus daemon itself: its NameOwnerChanged tells when udisks2 leaves the bus (empty new owner)
// or comes back.
inline constexpr const char* kBusService = "org.freedesktop.DBus";
inline constexpr const char* kBusPath = "/org/freedesktop/DBus";
inline constexpr const char* kBusInterface = "org.freedesktop.DBus";

// Methods and signals.
inline constexpr const char* kGetManagedObjects = "GetManagedObjects";
inline constexpr const char* kInterfacesAdded = "InterfacesAdded";
inline constexpr const char* kInterfacesRemoved = "InterfacesRemoved";
inline constexpr const char* kPropertiesChanged = "PropertiesChanged";
inline constexpr const char* kNameOwnerChanged = "NameOwnerChanged";
inline constexpr const char* kMount = "Mount";
inline constexpr const char* kUnmount = "Unmount";
inline constexpr const char* kSetLabel = "SetLabel";
inline constexpr const char* kDelete = "Delete";
inline constexpr const char* kEject = "Eject";
inline constexpr const char* kLoopSetup = "LoopSetup";

// Errors.
inline constexpr const char* kErrorPrefix = "org.freedesktop.UDisks2.Error.";
// The generic failure name: on an NTFS volume a Mount failing with it makes the backend ask
// ntfs-3g.probe for the real reason.
inline constexpr const char* kErrorFailed = "org.freedesktop.UDisks2.Error.Failed";
inline constexpr const char* kErrorCancelled = "org.freedesktop.UDisks2.Error.Cancelled";
inline constexpr const char* kErrorAlreadyCancelled =
    "org.freedesktop.UDisks2.Error.AlreadyCancelled";
inline constexpr const char* kErrorNotAuthorized = "org.freedesktop.UDisks2.Error.NotAuthorized";
inline constexpr const char* kErrorNotAuthorizedCanObtain =
    "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain";
inline constexpr const char* kErrorNotAuthorizedDismissed =
    "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed";
inline constexpr const char* kErrorAlreadyMounted = "org.freedesktop.UDisks2.Error.AlreadyMounted";
inline constexpr const char* kErrorNotMounted = "org.freedesktop.UDisks2.Error.NotMounted";
inline constexpr const char* kErrorOptionNotPermitted =
    "org.freedesktop.UDisks2.Error.OptionNotPermitted";
inline constexpr const char* kErrorMountedByOtherUser =
    "org.freedesktop.UDisks2.Error.MountedByOtherUser";
inline constexpr const char* kErrorAlreadyUnmounting =
    "org.freedesktop.UDisks2.Error.AlreadyUnmounting";
inline constexpr const char* kErrorNotSupported = "org.freedesktop.UDisks2.Error.NotSupported";
inline constexpr const char* kErrorTimedout = "org.freedesktop.UDisks2.Error.Timedout";
inline constexpr const char* kErrorWouldWakeup = "org.freedesktop.UDisks2.Error.WouldWakeup";
inline constexpr const char* kErrorDeviceBusy = "org.freedesktop.UDisks2.Error.DeviceBusy";

// ServiceUnknown, NameHasNoOwner and NoServer are read as "no udisks2 to ask" and map to
// kLoopServiceUnavailable rather than to a udisks2 status.
inline constexpr const char* kDBusErrorServiceUnknown = "org.freedesktop.DBus.Error.ServiceUnknown";
inline constexpr const char* kDBusErrorNameHasNoOwner = "org.freedesktop.DBus.Error.NameHasNoOwner";
inline constexpr const char* kDBusErrorNoReply = "org.freedesktop.DBus.Error.NoReply";
inline constexpr const char* kDBusErrorTimeout = "org.freedesktop.DBus.Error.Timeout";
inline constexpr const char* kDBusErrorDisconnected = "org.freedesktop.DBus.Error.Disconnected";
inline constexpr const char* kDBusErrorNoServer = "org.freedesktop.DBus.Error.NoServer";
inline constexpr const char* kDBusErrorUnknownObject = "org.freedesktop.DBus.Error.UnknownObject";
inline constexpr const char* kDBusErrorUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
inline constexpr const char* kDBusErrorUnknownInterface =
    "org.freedesktop.DBus.Error.UnknownInterface";
inline constexpr const char* kDBusErrorAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
inline constexpr const char* kDBusErrorInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

}  // namespace platform::diskarb::udisks2::names
