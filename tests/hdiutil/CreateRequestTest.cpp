/*
 * Tests createRequestFrom, which turns a parsed create command into a CreateRequest with defaults
 * filled in. It also tests truncateToUtf16Units, which shortens volume labels, and sizeForFolder,
 * which picks an image size for a source folder. requestFor puts the "create" verb in front of the
 * given words and runs them through parseArguments and createRequestFrom. It records a test
 * failure at either step and then returns a default CreateRequest.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "TempDir.hpp"
#include "tools/hdiutil/Create.hpp"

namespace tools::hdiutil {
namespace {

CreateRequest requestFor(const std::vector<std::string>& arguments) {
  std::vector<std::string> words{"create"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  auto command = parseArguments(words);
  EXPECT_TRUE(command.ok()) << command.error().message;
  auto request = createRequestFrom(*command);
  EXPECT_TRUE(request.ok()) << request.error().message;
  return request.ok() ? *request : CreateRequest{};
}

TEST(CreateRequest, DefaultsFollowFileSystemAndSourceFolder) {
  hdiutil_test::TempDir dir;
  const auto folder = dir.path() / "Holiday Pictures 2024";
  std::filesystem::create_directories(folder);

  // Without -fs there is no file system and no layout, and the name is "untitled"; "1m" becomes 1u
  // << 20, 1048576 bytes.
  const CreateRequest blank = requestFor({"-size", "1m", "blank.img"});
  EXPECT_EQ(blank.fileSystem, FileSystemKind::None);
  EXPECT_EQ(blank.layout, Layout::None);
  EXPECT_EQ(blank.size, 1u << 20);
  EXPECT_EQ(blank.volumeName, "untitled");
  EXPECT_FALSE(blank.overwrite);

  const CreateRequest ntfs = requestFor({"-size", "1g", "-fs", "NTFS", "-ov", "n.img"});
  EXPECT_EQ(ntfs.fileSystem, FileSystemKind::Ntfs);
  // -fs NTFS with no -layout defaults to a GPT layout, and -ov sets overwrite.
  EXPECT_EQ(ntfs.layout, Layout::Gpt);
  EXPECT_TRUE(ntfs.overwrite);

  const CreateRequest filled =
      requestFor({"-srcfolder", "file://" + folder.string() + "/", "file:///tmp/out%20put.img"});
  EXPECT_EQ(filled.target, "/tmp/out put.img");
  EXPECT_EQ(filled.sourceFolder, folder);
  EXPECT_FALSE(filled.size.has_value());  // computed from the folder
  EXPECT_EQ(filled.fileSystem, FileSystemKind::Ntfs);
  EXPECT_EQ(filled.volumeName, "Holiday Pictures 2024");

  const CreateRequest exfat =
      requestFor({"-srcfolder", folder.string(), "-fs", "ExFAT", "-layout", "NONE", "x.img"});
  EXPECT_EQ(exfat.layout, Layout::None);
  // "Holiday Pictures 2024" cut to 11 units gives "Holiday Pic".
  EXPECT_EQ(exfat.volumeName, "Holiday Pic");  // what an exFAT label holds

  const CreateRequest named =
      requestFor({"-srcfolder", folder.string(), "-fs", "ExFAT", "-volname", "Named", "y.img"});
  // An explicit -volname wins over the folder's name.
  EXPECT_EQ(named.volumeName, "Named");
}

TEST(CreateRequest, LabelsAreCutAtWholeCharacters) {
  struct Case {
    std::string text;
    std::size_t units;
    std::string expected;
  };
  // A label keeps only whole characters that fit in the given number of UTF-16 units. "ab" plus a
  // four-byte emoji needs 4 units, so a limit of 3 keeps "ab". A trailing incomplete UTF-8
  // sequence is dropped whatever the limit.
  const Case cases[] = {
      {"short", 11, "short"},
      {"exactly11ch", 11, "exactly11ch"},
      {"twelve chars", 11, "twelve char"},
      {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},  // é t é: two characters
      {"ab\xF0\x9F\x98\x80", 3, "ab"},        // an emoji needs two units
      {"ab\xF0\x9F\x98\x80", 4, "ab\xF0\x9F\x98\x80"},
      {"ab\xE2\x82", 11, "ab"},  // a cut-off sequence is dropped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncateToUtf16Units(c.text, c.units), c.expected) << c.text;
  }
}

TEST(CreateRequest, SizeForAFolderLeavesRoomForTheFileSystem) {
  hdiutil_test::TempDir dir;
  auto empty = sizeForFolder(dir.path());
  ASSERT_TRUE(empty.ok());
  // Even for an empty folder, the size is a whole number of MiB and at least 16 MiB.
  EXPECT_EQ(*empty % (1 << 20), 0u);
  EXPECT_GE(*empty, 16u << 20);
  { std::ofstream big(dir.path() / "big"); }
  std::filesystem::resize_file(dir.path() / "big", 100u << 20);
  auto withFile = sizeForFolder(dir.path());
  ASSERT_TRUE(withFile.ok());
  // Adding a 100 MiB file must raise the size by at least that much, and a missing folder must
  // fail.
  EXPECT_GE(*withFile, *empty + (100u << 20));
  EXPECT_FALSE(sizeForFolder(dir.path() / "missing").ok());
}

}  // namespace
}  // namespace tools::hdiutil
