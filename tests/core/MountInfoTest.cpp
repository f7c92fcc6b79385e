// The one parser of the kernel's mount table: every field of a line, the
// escapes decoded, malformed lines of each kind left out.
#include "platform/core/MountInfo.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

namespace platform {

// Failures show the entry's fields, not its bytes.
void PrintTo(const MountInfoEntry& e, std::ostream* os) {
  *os << e.mountId << ' ' << e.parentId << ' ' << e.major << ':' << e.minor << " root=\"" << e.root
      << "\" point=\"" << e.mountPoint << "\" options=\"" << e.options << "\" optional=[";
  // Each optional field is followed by a blank, so an empty list prints "[]" and one field prints
  // "[shared:1 ]".
  for (const auto& field : e.optionalFields) *os << field << ' ';
  *os << "] type=\"" << e.fileSystemType << "\" source=\"" << e.source << "\" super=\""
      << e.superOptions << "\" wellFormed=" << e.escapesWellFormed;
}

namespace {

// Each line is parsed on its own and compared with the whole expected entry, or with nullopt when
// it must be rejected. The cases show the rules: fields are split on single blanks before any
// escape is decoded, so the escaped " - " in case 90 is no separator; after the first bare "-"
// come exactly a type, a source and, optionally, super options; only the source may be empty, as
// the two blanks in case 93 show; the root, mount point, type and source are decoded while the
// options and super options are not.
TEST(MountInfoParser, LinesAndTheirFields) {
  struct Case {
    const char* line;
    // nullopt stands for a rejected line; an entry is compared field by field, so fields left out
    // of the designated initializers, such as optionalFields or escapesWellFormed, must equal what
    // the parser leaves there.
    std::optional<MountInfoEntry> entry;
  };
  // In the stray-backslash case, "\9x" has a non-octal digit, "\400" is 256, above a byte, "\000"
  // would put a NUL in a path, "\04" has too few digits and "sda2\" ends on a backslash; each
  // stays as written and the entry is marked not well formed.
  const Case cases[] = {
      {"22 1 254:0 / / rw,relatime - ext4 /dev/vda rw", MountInfoEntry{.mountId = 22,
                                                                       .parentId = 1,
                                                                       .major = 254,
                                                                       .minor = 0,
                                                                       .root = "/",
                                                                       .mountPoint = "/",
                                                                       .options = "rw,relatime",
                                                                       .fileSystemType = "ext4",
                                                                       .source = "/dev/vda",
                                                                       .superOptions = "rw"}},
      // One optional field, a blank in the mount point.
      {"412 29 7:1 / /media/root/Holiday\\040Photos rw,nosuid,nodev,relatime shared:233 - "
       "fuseblk /dev/loop0p1 rw,user_id=0,group_id=0,allow_other,blksize=4096",
       MountInfoEntry{.mountId = 412,
                      .parentId = 29,
                      .major = 7,
                      .minor = 1,
                      .root = "/",
                      .mountPoint = "/media/root/Holiday Photos",
                      .options = "rw,nosuid,nodev,relatime",
                      .optionalFields = {"shared:233"},
                      .fileSystemType = "fuseblk",
                      .source = "/dev/loop0p1",
                      .superOptions = "rw,user_id=0,group_id=0,allow_other,blksize=4096"}},
      // Several optional fields.
      {"83 22 7:32 / /mnt/whole rw shared:7 master:2 propagate_from:1 unbindable - ntfs3 "
       "/dev/loop4 rw",
       MountInfoEntry{.mountId = 83,
                      .parentId = 22,
                      .major = 7,
                      .minor = 32,
                      .root = "/",
                      .mountPoint = "/mnt/whole",
                      .options = "rw",
                      .optionalFields = {"shared:7", "master:2", "propagate_from:1", "unbindable"},
                      .fileSystemType = "ntfs3",
                      .source = "/dev/loop4",
                      .superOptions = "rw"}},
      // Tab, newline and backslash in the root and the mount point.
      {"40 25 7:1 /sub\\011dir /media/root/tab\\011and\\134slash\\012 rw - ntfs3 /dev/loop1 rw",
       MountInfoEntry{.mountId = 40,
                      .parentId = 25,
                      .major = 7,
                      .minor = 1,
                      .root = "/sub\tdir",
                      .mountPoint = "/media/root/tab\tand\\slash\n",
                      .options = "rw",
                      .fileSystemType = "ntfs3",
                      .source = "/dev/loop1",
                      .superOptions = "rw"}},
      // A "-" inside the mount point is no separator.
      {"90 22 8:17 / /mnt/a\\040-\\040b rw,relatime shared:9 - vfat /dev/sdb1 rw,fmask=0022",
       MountInfoEntry{.mountId = 90,
                      .parentId = 22,
                      .major = 8,
                      .minor = 17,
                      .root = "/",
                      .mountPoint = "/mnt/a - b",
                      .options = "rw,relatime",
                      .optionalFields = {"shared:9"},
                      .fileSystemType = "vfat",
                      .source = "/dev/sdb1",
                      .superOptions = "rw,fmask=0022"}},
      // Blanks in the source and the type; super options stay as written.
      {"91 22 0:70 / /media/share rw - fuse.my\\040fs host:/My\\040Files rw,opt=a\\054b",
       MountInfoEntry{.mountId = 91,
                      .parentId = 22,
                      .major = 0,
                      .minor = 70,
                      .root = "/",
                      .mountPoint = "/media/share",
                      .options = "rw",
                      .fileSystemType = "fuse.my fs",
                      .source = "host:/My Files",
                      .superOptions = "rw,opt=a\\054b"}},
      // A source named "-" and an empty source.
      {"92 22 0:71 / /run/x rw - tmpfs - rw", MountInfoEntry{.mountId = 92,
                                                             .parentId = 22,
                                                             .major = 0,
                                                             .minor = 71,
                                                             .root = "/",
                                                             .mountPoint = "/run/x",
                                                             .options = "rw",
                                                             .fileSystemType = "tmpfs",
                                                             .source = "-",
                                                             .superOptions = "rw"}},
      {"93 22 0:72 / /run/y rw - tmpfs  rw,size=1024k",
       MountInfoEntry{.mountId = 93,
                      .parentId = 22,
                      .major = 0,
                      .minor = 72,
                      .root = "/",
                      .mountPoint = "/run/y",
                      .options = "rw",
                      .fileSystemType = "tmpfs",
                      .source = "",
                      .superOptions = "rw,size=1024k"}},
      // No super options.
      {"94 22 8:1 / /x rw - ext4 /dev/sda1", MountInfoEntry{.mountId = 94,
                                                            .parentId = 22,
                                                            .major = 8,
                                                            .minor = 1,
                                                            .root = "/",
                                                            .mountPoint = "/x",
                                                            .options = "rw",
                                                            .fileSystemType = "ext4",
                                                            .source = "/dev/sda1"}},
      // Backslashes that start no escape the kernel writes are kept as written.
      {"95 22 8:2 / /m/odd\\9x\\400\\000\\04 rw - ext4 /dev/sda2\\ rw",
       MountInfoEntry{.mountId = 95,
                      .parentId = 22,
                      .major = 8,
                      .minor = 2,
                      .root = "/",
                      .mountPoint = "/m/odd\\9x\\400\\000\\04",
                      .options = "rw",
                      .fileSystemType = "ext4",
                      .source = "/dev/sda2\\",
                      .superOptions = "rw",
                      .escapesWellFormed = false}},
      // Malformed lines.
      {"", std::nullopt},
      {"garbage line", std::nullopt},
      {"no separator here", std::nullopt},
      {"36 25 0:51 / /x rw", std::nullopt},                                // no separator
      {"1 2 3:4 / /x rw - ext4", std::nullopt},                            // no source
      {"1 2 8:1 / /x rw - ext4 /dev/sda rw extra", std::nullopt},          // a field too many
      {"1 2 8:1 / /x rw - ext4 /dev/sda rw ", std::nullopt},               // a trailing blank
      {"1 2 8:1 / / - ext4 /dev/sda rw", std::nullopt},                    // no options
      {"82 22 x:y / /bad rw - ext4 /dev/sdz rw", std::nullopt},            // device number
      {"82 22 8 / /bad rw - ext4 /dev/sdz rw", std::nullopt},              // no colon
      {"82 22 8:-1 / /bad rw - ext4 /dev/sdz rw", std::nullopt},           // negative
      {"a 22 8:1 / /bad rw - ext4 /dev/sdz rw", std::nullopt},             // mount id
      {"82 2x 8:1 / /bad rw - ext4 /dev/sdz rw", std::nullopt},            // parent id
      {"82  22 8:1 / /bad rw - ext4 /dev/sdz rw", std::nullopt},           // an empty field
      {"82 22 8:1 / /bad rw shared:1  - ext4 /dev/sdz rw", std::nullopt},  // empty optional
      {"82 22 8:1 / /bad rw -  /dev/sdz rw", std::nullopt},                // no type
      {"82 22 8:1 / /bad\\040-\\040x rw ext4 /dev/sdz rw", std::nullopt},  // escaped "-" only
  };
  for (const auto& c : cases) {
    // The line is streamed on failure to name the case, and PrintTo above shows both entries by
    // their fields.
    EXPECT_EQ(parseMountInfoLine(c.line), c.entry) << c.line;
  }
}

// An escape here is a backslash and exactly three octal digits whose value lies from 1 to 255:
// "\040" is 32, a blank, "\011" is 9, a tab, "\012" is 10, a newline, "\134" is 92, a backslash.
// Anything else is copied unchanged.
TEST(MountInfoParser, FieldEscapes) {
  struct Case {
    const char* field;
    const char* decoded;
  } cases[] = {
      {"/media/root/Holiday\\040Photos", "/media/root/Holiday Photos"},
      {"tab\\011and\\134backslash", "tab\tand\\backslash"},
      {"new\\012line", "new\nline"},
      {"\\134040", "\\040"},  // an escaped backslash before digits
      {"ends\\040", "ends "},
      {"short\\04", "short\\04"},  // too short to be an escape
      {"not\\08x", "not\\08x"},    // 8 is no octal digit
      {"big\\400", "big\\400"},    // above a byte
      {"nul\\000", "nul\\000"},    // no NUL inside a path
      {"trail\\", "trail\\"},
      {"plain", "plain"},
      {"", ""},
  };
  // The field itself is streamed so a failure names the input.
  for (const auto& c : cases) EXPECT_EQ(unescapeMountField(c.field), c.decoded) << c.field;
}

TEST(MountInfoParser, ATableKeepsItsOrderAndSkipsMalformedLines) {
  // The text mixes good lines with a blank line, a garbage line and a line without a source, and
  // the last line has no closing newline; only the four good lines must come back, in the order
  // they were written.
  const std::string text =
      "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "\n"
      "garbage line\n"
      "44 22 8:21 / /mnt/stack rw - vfat /dev/sdc1 rw\n"
      "45 44 8:22 / /mnt/stack rw - ntfs3 /dev/sdc2 rw\n"
      "1 2 3:4 / /x rw - ext4\n"
      "46 22 0:45 / /media/user/WIN rw - fuseblk /dev/sdb1 rw";  // no newline at the end
  // The two entries at /mnt/stack are both kept: stacked mounts on one point are not merged or
  // deduplicated.
  const auto entries = parseMountInfo(text);
  std::vector<std::string> points;
  // Joining source and mount point lets one comparison check order and two fields of every entry
  // at once.
  for (const auto& entry : entries) points.push_back(entry.source + " " + entry.mountPoint);
  EXPECT_EQ(points,
            (std::vector<std::string>{"/dev/vda /", "/dev/sdc1 /mnt/stack", "/dev/sdc2 /mnt/stack",
                                      "/dev/sdb1 /media/user/WIN"}));
  // Empty text and text of blank lines alone give no entries rather than failing.
  EXPECT_TRUE(parseMountInfo("").empty());
  EXPECT_TRUE(parseMountInfo("\n\n").empty());
}

TEST(MountInfoParser, ReadsAFileAndTheKernelsOwnTable) {
  const auto path =
      std::filesystem::temp_directory_path() / ("mountinfo-test-" + std::to_string(getpid()));
  // The temporary stream is flushed and closed at the end of this statement, before readMountInfo
  // opens the file.
  std::ofstream(path) << "22 1 254:0 / / rw - ext4 /dev/vda rw\n"
                         "garbage\n"
                         "80 22 0:52 / /media/root/My\\040Disk rw - fuseblk /dev/loop4p1 rw\n";
  const auto entries = readMountInfo(path.string());
  // The file is removed before the assertions, so a failing ASSERT_EQ does not leave it behind.
  std::filesystem::remove(path);
  // Of the three lines written, the garbage line is dropped; the second entry is the one whose
  // mount point carries an escaped blank.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].mountPoint, "/media/root/My Disk");
  // A file that no longer exists yields an empty list, not an error.
  EXPECT_TRUE(readMountInfo(path.string()).empty());  // gone

  // Every line the kernel writes is well formed, and "/" is among them.
  std::ifstream in(kMountInfoPath);
  // The whole kernel table is read into memory once, then checked line by line and parsed as a
  // whole.
  std::stringstream text;
  text << in.rdbuf();
  // Without this, an unreadable table would make the checks below pass with nothing to check.
  ASSERT_FALSE(text.str().empty());
  std::vector<std::string> malformed;
  std::string line;
  // getline drops each newline and yields no extra empty line after the final one, so every line
  // handed to the parser is a real entry.
  while (std::getline(text, line))
    if (!parseMountInfoLine(line)) malformed.push_back(line);
  // Comparing with an empty vector prints every rejected kernel line on failure.
  EXPECT_EQ(malformed, std::vector<std::string>{});
  // text.str() still returns the full buffer after getline has read it to the end, so the same
  // lines are parsed again as a table.
  const auto kernel = parseMountInfo(text.str());
  bool root = false;
  for (const auto& entry : kernel) {
    // The kernel writes only well-formed escapes, so any entry flagged otherwise points to a
    // parser mistake.
    EXPECT_TRUE(entry.escapesWellFormed) << entry.mountPoint;
    root = root || entry.mountPoint == "/";
  }
  EXPECT_TRUE(root);
  EXPECT_FALSE(readMountInfo().empty());  // the same file by default
}

}  // namespace
}  // namespace platform
