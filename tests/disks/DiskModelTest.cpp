// The disk model: the visibility filter, the value-reading rules, identity,
// links, display name, the backing image and the media icon.
#include <gtest/gtest.h>

#include <unordered_set>

#include "app/disks/Disk.hpp"
#include "platform/diskarb/Keys.hpp"
#include "platform/diskarb/PartitionName.hpp"
#include "tests/disks/DiskTestSupport.hpp"

using namespace app::disks;

namespace da = platform::diskarb;
namespace plist = platform::plist;
using disks_test::ScriptedDisks;
using plist::Dictionary;
using plist::Value;

namespace {

// Tests the Disk model built from two snapshots, the disk description and the registry properties.
// It covers the ordered visibility rules, how typed values are read (flags as numbers equal to
// one, values of another type as absent), identity by device, parent and child links and who owns
// them, display and file-system names, the disk-image URL and cached image, and the media icon.
// Most cases build disks with a null session and hand-written dictionaries. The snapshot cases use
// the scripted backend, so refreshDescriptions can be seen reloading both snapshots.
da::DADiskRef ref(const std::string& name) {
  return std::make_shared<const da::DADisk>(nullptr, name);
}

// An external, unmounted NTFS volume that every rule lets through.
Dictionary visibleVolume() {
  // Each key lets the disk through one rule: a BSD name, not whole, not internal, USB protocol,
  // ordinary media and content names and an ntfs kind. Each table row changes one or two of these.
  return Dictionary{
      {da::kDADiskDescriptionMediaBSDNameKey, "disk2s1"},
      {da::kDADiskDescriptionMediaWholeKey, false},
      {da::kDADiskDescriptionDeviceInternalKey, false},
      {da::kDADiskDescriptionDeviceProtocolKey, "USB"},
      {da::kDADiskDescriptionMediaNameKey, "Untitled"},
      {da::kDADiskDescriptionMediaContentKey, "Windows_NTFS"},
      {da::kDADiskDescriptionVolumeKindKey, "ntfs"},
  };
}

DiskPtr diskWith(Dictionary description, std::optional<Dictionary> io = std::nullopt,
                 const std::string& name = "disk2s1") {
  // The snapshots are taken as given instead of being loaded from a backend.
  return Disk::createWithSnapshots(ref(name), false, std::move(description), std::move(io));
}

}  // namespace

// ---- visibility ---------------------------------------------------------------------

struct VisibilityCase {
  const char* name;
  std::function<void(Dictionary&)> edit;
  std::optional<Dictionary> io;
  std::optional<std::string> parentMediaName;
  bool visible;
};

class VisibilityTest : public ::testing::TestWithParam<VisibilityCase> {};

TEST_P(VisibilityTest, RulesDecideInOrder) {
  const auto& c = GetParam();
  Dictionary description = visibleVolume();
  if (c.edit) c.edit(description);
  auto disk = diskWith(description, c.io);
  // The parent matters only to the card reader rule, which reads the whole disk's media name.
  if (c.parentMediaName) {
    disk->setParent(diskWith({{da::kDADiskDescriptionMediaNameKey, *c.parentMediaName},
                              {da::kDADiskDescriptionMediaWholeKey, true}},
                             std::nullopt, "disk2"));
  }
  EXPECT_EQ(disk->isVisible(), c.visible) << c.name;
}

// Open in the registry snapshot, which the virtual interface rows need in order to be listed.
const Dictionary kOpen{{"Open", 1}};

void eraseKey(Dictionary& d, const char* key) { d.erase(key); }

// Rows follow the rule order. The card reader names admit a partition outright, matched in exact
// letter case, even when it is internal or lacks a BSD name or kind. After that, an internal
// device, a whole disk, content 0x1B, a virtual interface that is not open, EFI by file-system or
// media name, a missing BSD name, and a missing kind and type each hide the disk.
INSTANTIATE_TEST_SUITE_P(
    Table, VisibilityTest,
    ::testing::Values(
        VisibilityCase{"plain external NTFS volume", nullptr, std::nullopt, std::nullopt, true},
        VisibilityCase{"card reader partition without kind or name, internal",
                       [](Dictionary& d) {
                         // Each of these changes would hide the disk under the later rules, so the
                         // row shows the card reader rule admitting it first.
                         eraseKey(d, da::kDADiskDescriptionMediaBSDNameKey);
                         eraseKey(d, da::kDADiskDescriptionVolumeKindKey);
                         d[da::kDADiskDescriptionDeviceInternalKey] = true;
                       },
                       std::nullopt, "Apple SDXC Reader Media", true},
        VisibilityCase{"second card reader name",
                       [](Dictionary& d) { d[da::kDADiskDescriptionDeviceInternalKey] = true; },
                       std::nullopt, "APPLE SD Card Reader Media", true},
        VisibilityCase{"card reader name in other letter case goes on to the rules",
                       [](Dictionary& d) { d[da::kDADiskDescriptionDeviceInternalKey] = true; },
                       std::nullopt, "apple sdxc reader media", false},
        VisibilityCase{"a whole disk on a card reader is not admitted by rule 1",
                       [](Dictionary& d) { d[da::kDADiskDescriptionMediaWholeKey] = true; },
                       std::nullopt, "Apple SDXC Reader Media", false},
        VisibilityCase{"internal device",
                       [](Dictionary& d) { d[da::kDADiskDescriptionDeviceInternalKey] = 1; },
                       std::nullopt, std::nullopt, false},
        VisibilityCase{"whole disk",
                       [](Dictionary& d) { d[da::kDADiskDescriptionMediaWholeKey] = true; },
                       std::nullopt, std::nullopt, false},
        VisibilityCase{"content 0x1B",
                       [](Dictionary& d) { d[da::kDADiskDescriptionMediaContentKey] = "0x1B"; },
                       std::nullopt, std::nullopt, false},
        VisibilityCase{"content 0x1b (other case) is listed",
                       [](Dictionary& d) { d[da::kDADiskDescriptionMediaContentKey] = "0x1b"; },
                       std::nullopt, std::nullopt, true},
        VisibilityCase{
            "virtual interface, not open",
            [](Dictionary& d) { d[da::kDADiskDescriptionDeviceProtocolKey] = "VIRTUAL Interface"; },
            std::nullopt, std::nullopt, false},
        VisibilityCase{
            "virtual interface, open",
            [](Dictionary& d) { d[da::kDADiskDescriptionDeviceProtocolKey] = "Virtual Interface"; },
            kOpen, std::nullopt, true},
        VisibilityCase{"virtual interface, open, but an EFI file system",
                       [](Dictionary& d) {
                         d[da::kDADiskDescriptionDeviceProtocolKey] = "Virtual Interface";
                         // The EFI volume type hides the disk even though it is open on a virtual
                         // interface.
                         d[da::kDADiskDescriptionVolumeKindKey] = "msdos";
                         d[da::kDADiskDescriptionVolumeTypeKey] = "EFI";
                       },
                       kOpen, std::nullopt, false},
        VisibilityCase{"file-system name efi in any case",
                       [](Dictionary& d) {
                         d[da::kDADiskDescriptionVolumeKindKey] = "msdos";
                         d[da::kDADiskDescriptionVolumeTypeKey] = "eFi";
                       },
                       std::nullopt, std::nullopt, false},
        VisibilityCase{
            "media name EFI System Partition in any case",
            [](Dictionary& d) { d[da::kDADiskDescriptionMediaNameKey] = "EFI system PARTITION"; },
            std::nullopt, std::nullopt, false},
        VisibilityCase{"no BSD name",
                       [](Dictionary& d) { eraseKey(d, da::kDADiskDescriptionMediaBSDNameKey); },
                       std::nullopt, std::nullopt, false},
        VisibilityCase{"neither file-system name nor volume kind",
                       [](Dictionary& d) { eraseKey(d, da::kDADiskDescriptionVolumeKindKey); },
                       std::nullopt, std::nullopt, false},
        VisibilityCase{"a volume kind without a volume type is enough",
                       [](Dictionary& d) { d[da::kDADiskDescriptionVolumeKindKey] = "exfat"; },
                       std::nullopt, std::nullopt, true},
        VisibilityCase{"a volume type without a volume kind is enough",
                       [](Dictionary& d) {
                         eraseKey(d, da::kDADiskDescriptionVolumeKindKey);
                         d[da::kDADiskDescriptionVolumeTypeKey] = "ExFAT";
                       },
                       std::nullopt, std::nullopt, true}));

TEST(DiskVisibility, MissingSnapshotsAreNotListed) {
  // Both snapshots are absent, as after the device is removed, so each reader returns nothing or
  // false.
  auto disk = Disk::createWithSnapshots(ref("disk9s1"), false, std::nullopt, std::nullopt);
  EXPECT_FALSE(disk->isVisible());
  EXPECT_FALSE(disk->bsdName());
  EXPECT_FALSE(disk->isOpen());
}

// ---- value-reading rules --------------------------------------------------------------

TEST(DiskProperties, FlagsAreNumbersEqualToOne) {
  struct Case {
    Value value;
    bool flag;
  };
  for (const auto& c : {Case{true, true}, Case{1, true}, Case{1.0, true}, Case{false, false},
                        Case{0, false}, Case{2, false}, Case{"1", false}}) {
    auto disk = diskWith({{da::kDADiskDescriptionMediaWholeKey, c.value}});
    EXPECT_EQ(disk->isWhole(), c.flag) << c.value.description();
  }
  // A missing key reads as false.
  EXPECT_FALSE(diskWith({})->isWhole());
}

TEST(DiskProperties, ValuesOfAnotherTypeAreAbsent) {
  // Each value has the wrong type for its key, and the readers return nothing rather than convert:
  // a number is no name, a string is no size, and a plain path string is no URL.
  auto disk = diskWith({
      {da::kDADiskDescriptionMediaBSDNameKey, 7},
      {da::kDADiskDescriptionMediaSizeKey, "large"},
      {da::kDADiskDescriptionVolumeUUIDKey, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
      {da::kDADiskDescriptionVolumePathKey, "/"},
  });
  EXPECT_FALSE(disk->bsdName());
  EXPECT_FALSE(disk->mediaSize());
  EXPECT_FALSE(disk->volumeUUID());  // a string is no UUID object
  EXPECT_FALSE(disk->volumePath());
  // isRootVolume rests on the volume path URL, so a path given as a string never makes the root.
  EXPECT_FALSE(disk->isRootVolume());
}

TEST(DiskProperties, TypedValuesAreRead) {
  auto uuid = *plist::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  auto disk = diskWith(
      {
          {da::kDADiskDescriptionMediaSizeKey, static_cast<unsigned long long>(1) << 40},
          {da::kDADiskDescriptionVolumeUUIDKey, uuid},
          {da::kDADiskDescriptionAppearanceTimeKey, 1000.5},
          {da::kDADiskDescriptionVolumePathKey, plist::Url::fileUrl("/", true)},
          {da::kDADiskDescriptionDeviceUnitKey, 3},
      },
      Dictionary{{"CoreStorage", true}, {"CoreStorage LVG UUID", uuid}});
  EXPECT_EQ(disk->mediaSize(), static_cast<std::uint64_t>(1) << 40);
  EXPECT_EQ(disk->volumeUUID(), uuid);
  ASSERT_TRUE(disk->appearanceTime());
  EXPECT_DOUBLE_EQ(disk->appearanceTime()->secondsSinceReferenceDate, 1000.5);
  EXPECT_TRUE(disk->isRootVolume());
  EXPECT_EQ(disk->deviceUnit(), 3);
  EXPECT_TRUE(disk->isCoreStorage());
  EXPECT_EQ(disk->coreStorageLVGUUID(), uuid);
  EXPECT_FALSE(disk->coreStorageLVFUUID());
}

TEST(DiskProperties, RootVolumeIsOnlyTheSlashPath) {
  auto disk =
      diskWith({{da::kDADiskDescriptionVolumePathKey, plist::Url::fileUrl("/media/x", true)}});
  EXPECT_FALSE(disk->isRootVolume());
}

TEST(DiskProperties, NtfsKindGivesTheFileSystemName) {
  struct Case {
    std::optional<std::string> kind;
    std::optional<std::string> type;
    bool ntfs;
    std::optional<std::string> fileSystemName;
  };
  for (const auto& c : {
           // A kind of ntfs or NTFS-3G marks an NTFS disk, and its file-system name is then the
           // kind. Any other disk takes the volume type, so exfat without a type has no name.
           Case{"ntfs", "NTFS", true, "ntfs"},
           Case{"NTFS-3G", "Windows NT", true, "NTFS-3G"},
           Case{"exfat", "ExFAT", false, "ExFAT"},
           Case{"exfat", std::nullopt, false, std::nullopt},
           Case{std::nullopt, "NTFS", false, "NTFS"},
       }) {
    Dictionary d;
    if (c.kind) d[da::kDADiskDescriptionVolumeKindKey] = *c.kind;
    if (c.type) d[da::kDADiskDescriptionVolumeTypeKey] = *c.type;
    auto disk = diskWith(d);
    EXPECT_EQ(disk->isNTFS(), c.ntfs) << c.kind.value_or("-");
    EXPECT_EQ(disk->fileSystemName(), c.fileSystemName) << c.kind.value_or("-");
  }
}

TEST(DiskProperties, WritableOnlyWhileOpen) {
  Dictionary writable{{da::kDADiskDescriptionMediaWritableKey, true}};
  // Writable media is not enough: the registry snapshot must also say Open as a number equal to
  // one.
  EXPECT_FALSE(diskWith(writable)->isWritable());
  EXPECT_FALSE(diskWith(writable, Dictionary{{"Open", false}})->isWritable());
  EXPECT_TRUE(diskWith(writable, Dictionary{{"Open", 1}})->isWritable());
  EXPECT_FALSE(diskWith({{da::kDADiskDescriptionMediaWritableKey, false}}, Dictionary{{"Open", 1}})
                   ->isWritable());
}

TEST(DiskProperties, DisplayNameFallsBackToNotAvailable) {
  EXPECT_EQ(diskWith({{da::kDADiskDescriptionVolumeNameKey, "DATA"}})->displayName(), "DATA");
  // An empty volume name falls back just like a missing one.
  EXPECT_EQ(diskWith({{da::kDADiskDescriptionVolumeNameKey, ""}})->displayName(), "N/A");
  EXPECT_EQ(diskWith({})->displayName(), "N/A");
}

// ---- identity and links ----------------------------------------------------------------

TEST(DiskIdentity, TwoObjectsForOneDeviceAreEqualAndCollapseInASet) {
  auto first = diskWith({{da::kDADiskDescriptionVolumeNameKey, "first"}}, std::nullopt, "sdb1");
  auto second = diskWith({{da::kDADiskDescriptionVolumeNameKey, "second"}}, std::nullopt, "sdb1");
  auto other = diskWith({}, std::nullopt, "sdb2");
  EXPECT_TRUE(first->isEqual(*second));
  EXPECT_EQ(first->hashValue(), second->hashValue());
  EXPECT_FALSE(first->isEqual(*other));

  DiskSet set{first};
  // The set compares by device, so inserting second fails and the stored element stays first, as
  // the find shows.
  EXPECT_FALSE(set.insert(second).second);
  EXPECT_TRUE(set.insert(other).second);
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ((*set.find(second))->volumeName(), "first");  // the first one stays

  // The hash functor agrees with equality, so the hashed set also collapses the two sdb1 objects.
  std::unordered_set<DiskPtr, DiskPtrHash, DiskPtrEqual> hashed{first, second, other};
  EXPECT_EQ(hashed.size(), 2u);
}

TEST(DiskIdentity, AddChildKeepsTheFirstEqualMember) {
  auto parent = diskWith({}, std::nullopt, "sdb");
  auto a = diskWith({{da::kDADiskDescriptionVolumeNameKey, "a"}}, std::nullopt, "sdb1");
  auto b = diskWith({{da::kDADiskDescriptionVolumeNameKey, "b"}}, std::nullopt, "sdb1");
  parent->addChild(a);
  // b equals a by device, so the child set keeps a and drops b.
  parent->addChild(b);
  auto children = parent->children();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(*children.begin(), a);
}

TEST(DiskIdentity, ParentIsOwnedAndChildrenAreNot) {
  std::weak_ptr<Disk> weakParent;
  std::weak_ptr<Disk> weakChild;
  {
    auto child = diskWith({}, std::nullopt, "sdb1");
    {
      auto parent = diskWith({}, std::nullopt, "sdb");
      parent->addChild(child);
      // setParent holds its parent strongly while addChild keeps only a weak link, so the pair
      // forms no ownership cycle.
      child->setParent(parent);
      weakParent = parent;
    }
    EXPECT_FALSE(weakParent.expired()) << "a child keeps its parent alive";
    weakChild = child;
    EXPECT_EQ(child->parent()->children().size(), 1u);
  }
  EXPECT_TRUE(weakChild.expired());
  EXPECT_TRUE(weakParent.expired()) << "no parent/child cycle keeps the pair alive";
}

TEST(DiskIdentity, ADiskIsNeverItsOwnParent) {
  std::weak_ptr<Disk> weak;
  {
    auto disk = diskWith({}, std::nullopt, "sdb");
    auto other = diskWith({}, std::nullopt, "sdb");  // a separate object for itself is fine
    disk->setParent(other);
    // Setting a disk as its own parent is ignored, so other stays the parent, and the expiry check
    // below shows no self-reference was kept.
    disk->setParent(disk);
    EXPECT_EQ(disk->parent(), other);
    weak = disk;
  }
  EXPECT_TRUE(weak.expired());
}

TEST(DiskIdentity, ChildrenThatNothingHoldsDropOut) {
  auto parent = diskWith({}, std::nullopt, "sdb");
  auto kept = diskWith({}, std::nullopt, "sdb1");
  parent->addChild(kept);
  // This child is held only through the parent's weak link, so it is gone by the time children()
  // is read.
  parent->addChild(diskWith({}, std::nullopt, "sdb2"));
  auto children = parent->children();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(*children.begin(), kept);
  // A new object for the dropped device can take its place.
  auto again = diskWith({}, std::nullopt, "sdb2");
  parent->addChild(again);
  EXPECT_EQ(parent->children().size(), 2u);
}

// ---- snapshots from the scripted backend -----------------------------------------------

class DiskSnapshotTest : public ScriptedDisks {};

TEST_F(DiskSnapshotTest, LoadsBothSnapshotsAndRefreshes) {
  // sdb gets one partition, whose name comes from DAPartitionBSDName rather than being written
  // out.
  auto whole = addUsbDisk("sdb", 1);
  auto session = da::DASessionCreate();
  auto name = *da::DAPartitionBSDName("sdb", 1);
  auto disk = Disk::create(da::DADiskCreateFromBSDName(session, name));
  EXPECT_EQ(disk->bsdName(), name);
  EXPECT_TRUE(disk->isNTFS());
  EXPECT_TRUE(disk->isVisible());
  EXPECT_FALSE(disk->isOpen());
  ASSERT_TRUE(disk->diskIODescription());
  // The registry snapshot carries the device's BSD Name too.
  EXPECT_EQ(disk->ioRegistryValue("BSD Name"), Value(name));

  backend->change(name, [](da::DiskFacts& f) {
    f.mountPoints = {"/media/root/VOL1"};
    f.idLabel = "RENAMED";
  });
  EXPECT_FALSE(disk->isOpen()) << "snapshots change only when refreshed";
  // refreshDescriptions reloads both snapshots from the backend; the new mount point makes the
  // volume open and gives it a path.
  disk->refreshDescriptions();
  EXPECT_TRUE(disk->isOpen());
  EXPECT_EQ(disk->displayName(), "RENAMED");
  EXPECT_EQ(disk->volumePath()->path(), "/media/root/VOL1");
  EXPECT_EQ(disk->copyDiskDescription()->count(da::kDADiskDescriptionVolumePathKey), 1u);

  backend->remove(name);
  // After removal, a refresh leaves both snapshots empty, so the readers return nothing.
  disk->refreshDescriptions();
  EXPECT_FALSE(disk->diskDescription());
  EXPECT_FALSE(disk->diskIODescription());
  EXPECT_FALSE(disk->bsdName());
}

TEST_F(DiskSnapshotTest, ImageUrlComesFromTheLoopEntry) {
  auto loop = da::scripted::ScriptedBackend::loopDisk("loop4", "/srv/images/disk one.img");
  backend->put(loop);
  auto partition = *da::DAPartitionBSDName("loop4", 1);
  backend->put(da::scripted::ScriptedBackend::volume(partition, loop, 1, "ntfs", "IMG"));
  auto session = da::DASessionCreate();

  // Both the loop device and its partition report the same backing file path, with its space kept.
  for (const auto& name : {std::string("loop4"), partition}) {
    auto disk = Disk::create(da::DADiskCreateFromBSDName(session, name));
    EXPECT_TRUE(disk->isDiskImage()) << name;
    ASSERT_TRUE(disk->imageURL()) << name;
    EXPECT_EQ(disk->imageURL()->path(), "/srv/images/disk one.img");
  }
}

TEST_F(DiskSnapshotTest, ImageUrlNeedsUtf8DataUnderImagePath) {
  auto loop = da::scripted::ScriptedBackend::loopDisk("loop5", "/srv/a.img");
  backend->put(loop);
  auto session = da::DASessionCreate();
  auto disk = Disk::create(da::DADiskCreateFromBSDName(session, "loop5"));
  // The loop disk's registry entry, which holds the image-path property.
  auto entry = "IOService:" + loop.sysfsPath;

  backend->registry()->setProperty(entry, "image-path", plist::Data{0x2F, 0xFF, 0x61});
  EXPECT_FALSE(disk->imageURL()) << "not UTF-8";
  backend->registry()->setProperty(entry, "image-path", "/srv/a.img");
  EXPECT_FALSE(disk->imageURL()) << "a string is no data";
  backend->registry()->removeEntry(entry);
  EXPECT_FALSE(disk->imageURL()) << "no parent entry";

  // A USB disk with no partitions stands for a disk that is not an image.
  auto usb = addUsbDisk("sdc", 0);
  auto notImage = Disk::create(da::DADiskCreateFromBSDName(session, "sdc"));
  EXPECT_FALSE(notImage->isDiskImage());
  EXPECT_FALSE(notImage->imageURL());
}

TEST_F(DiskSnapshotTest, DiskImageIsBuiltOnceAndRetriedWhileMissing) {
  auto loop = da::scripted::ScriptedBackend::loopDisk("loop6", "/srv/late.img");
  backend->put(loop);
  auto session = da::DASessionCreate();
  auto disk = Disk::create(da::DADiskCreateFromBSDName(session, "loop6"));
  // The registry entry lacks the backing file for now.
  backend->registry()->setEntry("IOService:" + loop.sysfsPath, {});

  int built = 0;
  auto token = std::make_shared<int>(0);
  // Counts the calls to the builder, so the test can show the image is built once and then reused,
  // and never built while the path is missing.
  auto make = [&](const plist::Url& url) {
    ++built;
    EXPECT_EQ(url.path(), "/srv/late.img");
    // Only the pointer is compared; the image model itself is not needed here.
    return std::shared_ptr<DiskImage>(token, reinterpret_cast<DiskImage*>(token.get()));
  };
  // With no path, nothing is built or cached, so a later call tries again.
  EXPECT_FALSE(disk->diskImage(make));
  EXPECT_EQ(built, 0);

  backend->registry()->setProperty(
      "IOService:" + loop.sysfsPath, "image-path",
      plist::Data{'/', 's', 'r', 'v', '/', 'l', 'a', 't', 'e', '.', 'i', 'm', 'g'});
  auto first = disk->diskImage(make);
  auto second = disk->diskImage(make);
  EXPECT_TRUE(first);
  // The second call returns the cached pointer without calling make.
  EXPECT_EQ(first, second);
  EXPECT_EQ(built, 1);

  auto plain = diskWith({{da::kDADiskDescriptionDeviceModelKey, "Flash Disk"}});
  // A disk that is no image never calls the builder.
  EXPECT_FALSE(plain->diskImage(make));
  EXPECT_EQ(built, 1);
}

// ---- the media icon -------------------------------------------------------------------

// The icon is the freedesktop name the description carries; it is never
// looked up in folders here (the interface asks the icon theme).
TEST(DiskIcon, IsTheNameTheDescriptionCarries) {
  struct Row {
    const char* title;
    std::optional<Value> icon;
    std::optional<std::string> name;
  };
  // Only IOBundleResourceFile supplies the name; CFBundleIdentifier is neither needed nor enough
  // on its own.
  const Dictionary named{{"CFBundleIdentifier", "org.freedesktop.UDisks2"},
                         {"IOBundleResourceFile", "media-flash-sd-mmc"}};
  for (const auto& row : {
           Row{"named", Value(named), "media-flash-sd-mmc"},
           Row{"no identifier needed", Value(Dictionary{{"IOBundleResourceFile", "media-optical"}}),
               "media-optical"},
           Row{"no icon key", std::nullopt, std::nullopt},
           Row{"not a dictionary", Value("drive-harddisk"), std::nullopt},
           Row{"no name", Value(Dictionary{{"CFBundleIdentifier", "org.freedesktop.UDisks2"}}),
               std::nullopt},
           Row{"empty name", Value(Dictionary{{"IOBundleResourceFile", ""}}), std::nullopt},
           Row{"name not text", Value(Dictionary{{"IOBundleResourceFile", 7}}), std::nullopt},
       }) {
    Dictionary description;
    if (row.icon) description[da::kDADiskDescriptionMediaIconKey] = *row.icon;
    // Any icon value other than a dictionary with a non-empty string name gives no icon.
    EXPECT_EQ(diskWith(description)->icon(), row.name) << row.title;
  }
}

class DiskIconFromDisksTest : public ScriptedDisks {};

TEST_F(DiskIconFromDisksTest, AUsbVolumeCarriesItsDrivesName) {
  addUsbDisk("sdb", 1);
  auto session = da::DASessionCreate();
  auto disk = Disk::create(da::DADiskCreateFromBSDName(session, "sdb1"));
  // The name comes from the facts the scripted backend sets for a USB drive.
  EXPECT_EQ(disk->icon(), "drive-removable-media-usb");
}
