/*
 * Checks how typeIdentifier picks a type identifier from a file's extension, its first bytes
 * (head), its last bytes (tail) and its total size. It also checks that typeIdentifierOfFile reads
 * those pieces from real files, and what it returns for a folder and a missing path. Recognised
 * content wins over the extension; the extension decides only when no signature matches.
 * isDiskImageType is checked to accept the three image identifiers and reject the others.
 */
#include "app/images/DiskImageTypes.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "TempDir.hpp"

using namespace app::images;

namespace {

using namespace DiskImageTypes;

// Returns size zero bytes with magic written at offset; offset must not exceed size, or
// std::string::replace throws std::out_of_range.
std::string sector(std::size_t offset, std::string_view magic, std::size_t size = 1024) {
  std::string bytes(size, '\0');
  bytes.replace(offset, magic.size(), magic);
  return bytes;
}

TEST(DiskImageTypes, ContentDecidesWhenItIsRecognised) {
  const std::string zeros(1024, '\0');
  const std::string mbr = sector(510, std::string_view("\x55\xAA", 2));
  const std::string gpt = sector(512, "EFI PART");
  const std::string luks = sector(0, std::string_view("LUKS\xBA\xBE", 6));
  // The ISO magic sits at offset 32769, far past the 1024-byte heads of the other cases, so this
  // head is built kHeadBytes long instead.
  const std::string iso = sector(32769, "CD001", kHeadBytes);
  const std::string koly = sector(0, "koly", 512);
  const std::string encrypted = sector(0, "encrcdsa");
  struct Case {
    std::string_view extension;
    std::string head;
    std::string tail;
    std::uint64_t size;
    std::string_view expected;
  };
  // Each row is extension, head, tail, total size and expected identifier; the tail stands for the
  // file's last bytes, where the koly case puts its magic.
  const Case cases[] = {
      {"img", mbr, zeros.substr(0, 512), 1 << 20, kRawImage},
      {"", gpt, zeros.substr(0, 512), 1 << 20, kRawImage},
      {"bin", luks, zeros.substr(0, 512), 1 << 20, kRawImage},
      {"txt", mbr, zeros.substr(0, 512), 1 << 20, kRawImage},
      {"img", iso, zeros.substr(0, 512), 1 << 20, kIsoImage},
      {"img", zeros, koly, 1 << 20, kUdifImage},               // a UDIF image named .img
      {"dmg", mbr, zeros.substr(0, 512), 1 << 20, kRawImage},  // raw sectors named .dmg
      {"", encrypted, zeros.substr(0, 512), 1 << 20, kUdifImage},
      // Unrecognised content: the extension decides, in any case.
      {"DMG", zeros, zeros.substr(0, 512), 1 << 20, kUdifImage},
      {"iso", zeros, zeros.substr(0, 512), 1 << 20, kIsoImage},
      {"cdr", zeros, zeros.substr(0, 512), 1 << 20, kIsoImage},
      {"img", zeros, zeros.substr(0, 512), 1 << 20, kRawImage},
      {"raw", "", "", 0, kRawImage},
      {"txt", zeros, zeros.substr(0, 512), 1 << 20, kData},
      {"", "hello", "hello", 5, kData},
      // A boot-sector signature in a file of no whole sectors is no image.
      {"", mbr.substr(0, 1000), mbr.substr(488, 512), 1000, kData},
  };
  // The last row is a 1000-byte file whose tail is mbr bytes 488 to 999, its final 512. Since 1000
  // is no multiple of 512, the signature at 510 must not count and kData is expected.
  for (const Case& c : cases) {
    const std::string identifier = typeIdentifier(c.extension, c.head, c.tail, c.size);
    EXPECT_EQ(identifier, c.expected) << "extension " << c.extension << " size " << c.size;
  }
}

TEST(DiskImageTypes, PrefixTest) {
  EXPECT_TRUE(isDiskImageType(kRawImage));
  EXPECT_TRUE(isDiskImageType(kIsoImage));
  EXPECT_TRUE(isDiskImageType(kUdifImage));
  EXPECT_FALSE(isDiskImageType(kData));
  EXPECT_FALSE(isDiskImageType(kFolder));
  // An identifier other than the image constants reports false, whatever it resembles.
  EXPECT_FALSE(isDiskImageType("com.apple.disk"));
}

TEST(DiskImageTypes, ReadsFiles) {
  hdiutil_test::TempDir dir;
  const auto image = dir.path() / "volume";
  {
    std::ofstream out(image, std::ios::binary);
    out << sector(510, std::string_view("\x55\xAA", 2), 4096);
  }
  const auto text = dir.path() / "notes.txt";
  {
    std::ofstream out(text);
    out << "not an image\n";
  }
  const auto udif = dir.path() / "packed";
  {
    std::ofstream out(udif, std::ios::binary);
    // 4096 filler bytes followed by a 512-byte trailer starting with "koly", 4608 bytes in all, so
    // only the file's tail reveals the type.
    out << std::string(4096, 'x') << sector(0, "koly", 512);
  }
  EXPECT_EQ(typeIdentifierOfFile(image).value(), kRawImage);
  EXPECT_EQ(typeIdentifierOfFile(text).value(), kData);
  EXPECT_EQ(typeIdentifierOfFile(udif).value(), kUdifImage);
  // A folder path yields kFolder rather than an error.
  EXPECT_EQ(typeIdentifierOfFile(dir.path()).value(), kFolder);
  // A missing path gives a failed result, not kData.
  EXPECT_FALSE(typeIdentifierOfFile(dir.path() / "missing.img").ok());
}

}  // namespace
