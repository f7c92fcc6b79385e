// diskutil's command line, labels, partition names and mount lookup.
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include "platform/core/MountInfo.hpp"
#include "platform/core/VolumeLabel.hpp"
#include "tools/diskutil/Command.hpp"
#include "tools/diskutil/Device.hpp"
#include "tools/diskutil/Labels.hpp"

namespace tools::diskutil {
namespace {

// Each row is the argument list after the program name; the erase verbs take a file system type, a
// name and a device in that order, and the type is accepted in either case ("ExFAT", "exfat"). A
// bare "sdb1" comes back as "/dev/sdb1", and mount and unmount leave the name empty.
TEST(DiskutilCommand, ParsesTheVerbsTheHelperRuns) {
  struct Row {
    std::vector<std::string> args;
    Verb verb;
    std::string name;
    std::string device;
  };
  for (const auto& row : {
           Row{{"eraseVolume", "ExFAT", "My Stick", "/dev/loop0p1"},
               Verb::EraseVolume,
               "My Stick",
               "/dev/loop0p1"},
           Row{{"eraseDisk", "exfat", "N", "/dev/sdb"}, Verb::EraseDisk, "N", "/dev/sdb"},
           Row{{"mount", "/dev/sdb1"}, Verb::Mount, "", "/dev/sdb1"},
           Row{{"unmount", "sdb1"}, Verb::Unmount, "", "/dev/sdb1"},
           Row{{"rename", "/dev/sdb1", "New Name"}, Verb::Rename, "New Name", "/dev/sdb1"},
       }) {
    auto parsed = parseCommand(row.args);
    // An assertion rather than an expectation, so a row that fails to parse ends the test before
    // the lines below read the fields of an error result.
    ASSERT_TRUE(parsed.ok()) << row.args[0] << ": " << parsed.error().message;
    EXPECT_EQ(parsed->verb, row.verb);
    EXPECT_EQ(parsed->name, row.name);
    EXPECT_EQ(parsed->device, row.device);
  }
}

// In turn: no verb, an unknown verb, a format it cannot make (HFS+), eraseVolume short of its
// name, mount and rename short of an argument, a path naming no device node, and one that climbs
// out of /dev with "..". Each refusal must also carry a message.
TEST(DiskutilCommand, RefusesWhatItCannotDo) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{},
                                             {"erase"},
                                             {"eraseDisk", "HFS+", "N", "/dev/sdb"},
                                             {"eraseVolume", "ExFAT", "/dev/sdb"},
                                             {"mount"},
                                             {"rename", "/dev/sdb1"},
                                             {"mount", "/dev/"},
                                             {"mount", "/dev/../etc/passwd"}}) {
    auto parsed = parseCommand(args);
    EXPECT_FALSE(parsed.ok()) << ::testing::PrintToString(args);
    // error() is read only on a failed result.
    if (!parsed.ok()) {
      EXPECT_FALSE(parsed.error().message.empty());
    }
  }
}

TEST(DiskutilLabels, ExfatLabelsKeepElevenUtf16UnitsOfWholeCharacters) {
  EXPECT_EQ(exfatLabel("Short"), "Short");
  EXPECT_EQ(exfatLabel("Exactly 11c"), "Exactly 11c");
  EXPECT_EQ(exfatLabel("A much longer volume name"), "A much long");
  // Twelve two-byte characters, each one UTF-16 unit, keep eleven whole characters (22 bytes): the
  // cut counts units, not bytes, and never splits a character.
  EXPECT_EQ(
      exfatLabel("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                 "\xc3\xa9\xc3\xa9"),
      "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
  // Outside the BMP a character takes two units: five fit with one unit left.
  const std::string smile = "\xf0\x9f\x98\x80";
  // Six four-byte characters are 12 units; five make 10 and a sixth would make 12, over 11, so it
  // is dropped whole.
  EXPECT_EQ(exfatLabel(smile + smile + smile + smile + smile + smile),
            smile + smile + smile + smile + smile);
}

// A rename refuses a name the file system would cut short (counted in
// UTF-16 units, as NTFS and exFAT count), and checks no other file system.
TEST(DiskutilLabels, NamesLongerThanTheFileSystemHoldsAreRefused) {
  const std::string e = "\xc3\xa9";              // one unit in two bytes
  const std::string smile = "\xf0\x9f\x98\x80";  // two units in four bytes
  auto repeat = [](const std::string& piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Row {
    const char* fsType;
    std::string name;
    bool fits;
    // A part of the expected error message, checked only for rows that do not fit.
    const char* says;
  };
  // NTFS and exFAT count UTF-16 units: 64 four-byte characters are 128 units and fit NTFS, and one
  // more "a" gives 129, reported as 129 characters though it has 65. Six of them are 12 units,
  // over exFAT's 11. FAT counts bytes, and an empty type is not checked, so 300 passes.
  for (const auto& row : {
           Row{"ntfs", repeat("a", 128), true, ""},
           Row{"ntfs", repeat("a", 129), false,
               "an NTFS volume: it has 129 characters, and at most 128"},
           Row{"ntfs", repeat(e, 128), true, ""},
           Row{"ntfs", repeat(smile, 64), true, ""},
           Row{"ntfs", repeat(smile, 64) + "a", false, "it has 129 characters"},
           Row{"exfat", repeat("a", 11), true, ""},
           Row{"exfat", repeat("a", 12), false,
               "an exFAT volume: it has 12 characters, and at most 11"},
           Row{"exfat", repeat(e, 11), true, ""},
           Row{"exfat", repeat(smile, 6), false, "it has 12 characters"},
           Row{"vfat", repeat("a", 11), true, ""},
           Row{"vfat", repeat("a", 12), false, "a FAT volume: it has 12 bytes, and at most 11"},
           Row{"", repeat("a", 300), true, ""},
       }) {
    auto fits = platform::checkVolumeLabelLength(row.fsType, row.name);
    // An assertion, so the message below is read only when the result failed as the row expects.
    ASSERT_EQ(fits.ok(), row.fits) << row.fsType << " " << row.name.size();
    if (!row.fits) {
      EXPECT_NE(fits.error().message.find(row.says), std::string::npos) << fits.error().message;
    }
  }
}

TEST(DiskutilLabels, NamesTheLabelToolsWouldReadAsOptionsAndHowLabelsReadBack) {
  // Only a leading "-" makes a name read as an option; the empty name, "Data-v" and " -v" with its
  // leading space do not.
  for (const char* name : {"-v", "--new-serial", "-", "-i"}) EXPECT_TRUE(isReadAsAnOption(name));
  for (const char* name : {"", "v", "Data-v", " -v"}) EXPECT_FALSE(isReadAsAnOption(name));
  // ntfsLabel cuts a 200-character name to NTFS's 128.
  EXPECT_EQ(ntfsLabel(std::string(200, 'n')), std::string(128, 'n'));
  // NTFS labels must read back exactly, case included; a FAT label reads back in capitals padded
  // with spaces to 11, so "DATA       " matches "Data" while a cut "DAT" does not.
  EXPECT_TRUE(labelMatches("ntfs", "Data", "Data"));
  EXPECT_FALSE(labelMatches("ntfs", "Data", "data"));
  EXPECT_FALSE(labelMatches("exfat", "Data", "Old"));
  EXPECT_TRUE(labelMatches("vfat", "Data", "DATA       "));
  EXPECT_FALSE(labelMatches("vfat", "Data", "DAT"));
}

TEST(DiskutilLabels, FirstPartitionNames) {
  // These cases show a name ending in a digit taking "p1" and one ending in a letter taking "1".
  EXPECT_EQ(firstPartitionName("loop3"), "loop3p1");
  EXPECT_EQ(firstPartitionName("nvme0n1"), "nvme0n1p1");
  EXPECT_EQ(firstPartitionName("sdb"), "sdb1");
}

// Lines as the kernel writes them. /dev/loop0p1 is 259:0; ntfs-3g run by
// root opens it as a block device (fuseblk) and the mount carries its number.
TEST(DiskutilDevice, ADevicesMountsAreThoseWithItsNumber) {
  // Matching is on the device number field alone: a differently named source still counts, while
  // user FUSE mounts (anonymous 0:N numbers), another partition (259:1) and the whole disk (7:0)
  // do not, though their source names /dev/loop0p1. Each expected pair is the mount id and its
  // point, with "\040" read back as a space.
  const dev_t loop0p1 = makedev(259, 0);
  struct Row {
    const char* name;
    std::string line;
    std::vector<DeviceMount> expected;
  };
  for (const auto& row : std::vector<Row>{
           {"ntfs3gAsRoot",
            "46 28 259:0 / /media/root/REAL rw,nosuid,nodev,relatime shared:1 - fuseblk "
            "/dev/loop0p1 rw,user_id=0,group_id=0,allow_other,blksize=4096",
            {{46, "/media/root/REAL"}}},
           {"escapedMountPoint",
            "47 28 259:0 / /mnt/by\\040number rw - exfat /dev/loop0p1 rw",
            {{47, "/mnt/by number"}}},
           {"sourceNamedOtherwise",
            "48 28 259:0 / /srv/data rw - ext4 /dev/disk/by-label/DATA rw",
            {{48, "/srv/data"}}},
           // A user's FUSE file system may call itself anything (fsname=).
           {"userFuseNamedAfterIt",
            "52 30 0:52 / /home/u/x rw,nosuid,nodev,relatime - fuse /dev/loop0p1 "
            "rw,user_id=1000,group_id=1000",
            {}},
           {"userFuseWithASubtype",
            "53 30 0:53 / /home/u/y rw,nosuid,nodev - fuse.sshfs /dev/loop0p1 rw,user_id=1000",
            {}},
           {"anotherPartitionOfTheDisk",
            "54 28 259:1 / /media/root/OTHER rw - fuseblk /dev/loop0p1 rw,user_id=0",
            {}},
           {"theWholeDisk", "55 28 7:0 / /mnt/disk rw - ext4 /dev/loop0 rw", {}},
       }) {
    EXPECT_EQ(mountsWithNumber(loop0p1, platform::parseMountInfo(row.line)), row.expected)
        << row.name;
  }
}

// The FUSE line between them is dropped, and the nested mount with root "/sub" counts because its
// number matches; the rest keep the table's order.
TEST(DiskutilDevice, EveryMountOfTheDeviceInTheTablesOrder) {
  const std::string table =
      "46 28 259:0 / /media/root/REAL rw - fuseblk /dev/loop0p1 rw\n"
      "52 30 0:52 / /home/u/x rw - fuse /dev/loop0p1 rw\n"
      "60 46 259:0 /sub /media/root/REAL/inner rw - fuseblk /dev/loop0p1 rw\n";
  EXPECT_EQ(mountsWithNumber(makedev(259, 0), platform::parseMountInfo(table)),
            (std::vector<DeviceMount>{{46, "/media/root/REAL"}, {60, "/media/root/REAL/inner"}}));
}

}  // namespace
}  // namespace tools::diskutil
