// The one type text of a disk that the screens and the disk events show.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/disks/Disk.hpp"
#include "app/disks/DiskTypeText.hpp"
#include "platform/diskarb/Keys.hpp"

namespace {

namespace da = platform::diskarb;
using app::disks::Disk;
using platform::plist::Dictionary;

// kind and type are optional so that a row can leave its key out of the description entirely,
// which is tested apart from an empty string.
struct TypeCase {
  const char* name;
  bool isSystem;
  std::optional<std::string> kind;  // the volume kind
  std::optional<std::string> type;  // the file-system name (volume type)
  std::string text;
};

// Traced from the rows: any NTFS kind, even "NTFS-3G", gives "NTFS". A system disk shows its
// upper-cased kind, or "N/A" with no kind even when a type exists. Other disks show a non-empty
// type upper-cased, else the kind, else "N/A".
TEST(DiskTypeText, OneRuleForEveryKindOfDisk) {
  const std::vector<TypeCase> cases = {
      {"NTFS, whatever its type says", false, "ntfs", "Windows NT File System", "NTFS"},
      {"NTFS in another case", false, "NTFS-3G", std::nullopt, "NTFS"},
      {"the system disk: its kind", true, "ext4", "Linux Filesystem", "EXT4"},
      {"the system disk without a kind", true, std::nullopt, "apfs", "N/A"},
      {"a volume type, upper-cased", false, "exfat", "ExFAT", "EXFAT"},
      {"no volume type: the kind", false, "vfat", std::nullopt, "VFAT"},
      {"an empty type counts as none", false, "vfat", "", "VFAT"},
      {"neither", false, std::nullopt, std::nullopt, "N/A"},
      {"an empty kind and no type", false, "", std::nullopt, "N/A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every description carries a BSD name. The kind and type keys are added only when the row has
    // them.
    Dictionary description{{da::kDADiskDescriptionMediaBSDNameKey, "sdb1"}};
    if (c.kind) description[da::kDADiskDescriptionVolumeKindKey] = *c.kind;
    if (c.type) description[da::kDADiskDescriptionVolumeTypeKey] = *c.type;
    auto disk = Disk::createWithSnapshots(std::make_shared<const da::DADisk>(nullptr, "sdb1"),
                                          c.isSystem, description, std::nullopt);
    EXPECT_EQ(app::disks::typeText(*disk), c.text);
  }
}

}  // namespace
