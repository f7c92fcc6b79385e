// The version reply, the embedded
// property lists read back from the built executable, and output decoding.
#include <elf.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "helper/EmbeddedPlists.hpp"
#include "helper/Utf8Output.hpp"
#include "platform/plist/File.hpp"
#include "tests/helper/HelperFixture.hpp"

namespace helper::test {
namespace {

TEST_F(HelperFixture, TheVersionIsTheEmbeddedBundleVersion) {
  // The outer optional records that the callback ran and the inner one holds its reply, so a reply
  // of none is told apart from no reply at all. It is checked right after the call, so the reply
  // must arrive synchronously.
  std::optional<std::optional<std::string>> version;
  tool->getVersionWithReply([&](std::optional<std::string> v) { version = v; });
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, std::string(QUELLON_TEST_HELPER_VERSION));
}

// The contents of a named section of an ELF file.
std::optional<std::string> elfSection(const std::string& file, const std::string& name) {
  // Opening at the end makes tellg return the file size, and the whole file is then read into
  // bytes.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (bytes.size() < sizeof(Elf64_Ehdr)) return std::nullopt;
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  // Only 64-bit ELF files are read; any other class gives none.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    return std::nullopt;
  auto sectionAt = [&](std::size_t i) {
    Elf64_Shdr s;
    // Section header i lies at e_shoff + i * e_shentsize; memcpy copies it out without needing
    // alignment.
    std::memcpy(&s, bytes.data() + header.e_shoff + i * header.e_shentsize, sizeof s);
    return s;
  };
  const Elf64_Shdr names = sectionAt(header.e_shstrndx);
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr s = sectionAt(i);
    // sh_name is an offset into the name table section found through e_shstrndx; the
    // NUL-terminated name at that offset is compared with name.
    if (bytes.c_str() + names.sh_offset + s.sh_name == name)
      return std::string(bytes.data() + s.sh_offset, s.sh_size);
  }
  return std::nullopt;
}

TEST(EmbeddedPlists, BothPropertyListsAreInSectionsOfTheirOwnInTheBuiltHelper) {
  auto launchd = elfSection(QUELLON_TEST_HELPER_EXECUTABLE, kLaunchdPlistSection);
  auto info = elfSection(QUELLON_TEST_HELPER_EXECUTABLE, kInfoPlistSection);
  ASSERT_TRUE(launchd) << "no " << kLaunchdPlistSection << " section";
  ASSERT_TRUE(info) << "no " << kInfoPlistSection << " section";

  // c_str() makes parsing stop at the first NUL byte in the section's contents.
  auto job = platform::plist::parse(launchd->c_str());
  ASSERT_TRUE(job.ok()) << job.error().message;
  const auto* jobDict = job->dictionary();
  ASSERT_NE(jobDict, nullptr);
  // Exact key counts make any extra key fail the test.
  EXPECT_EQ(jobDict->size(), 4u);
  EXPECT_EQ(*job->find("Label")->string(), "com.velto.mac.utility.website.ntfs.HelperTool");
  EXPECT_EQ(*job->find("Program")->string(), "/Library/PrivilegedHelperTools/Vantrel-Helper");
  EXPECT_EQ(job->find("KeepAlive")->boolean(), true);
  // MachServices must be a one-entry dictionary whose single key maps to true.
  const auto* services = job->find("MachServices");
  ASSERT_NE(services, nullptr);
  ASSERT_NE(services->dictionary(), nullptr);
  EXPECT_EQ(services->dictionary()->size(), 1u);
  EXPECT_EQ(services->find("com.velto.mac.utility.website.ntfs.HelperTool")->boolean(), true);

  auto plist = platform::plist::parse(info->c_str());
  ASSERT_TRUE(plist.ok()) << plist.error().message;
  ASSERT_NE(plist->dictionary(), nullptr);
  EXPECT_EQ(plist->dictionary()->size(), 4u);
  EXPECT_EQ(*plist->find("CFBundleName")->string(), "Vantrel-Helper");
  EXPECT_EQ(*plist->find("CFBundleInfoDictionaryVersion")->string(), "6.0");
  // These two values are compared with build-defined values rather than literals.
  EXPECT_EQ(*plist->find("CFBundleIdentifier")->string(), QUELLON_TEST_HELPER_BUNDLE_ID);
  EXPECT_EQ(*plist->find("CFBundleVersion")->string(), QUELLON_TEST_HELPER_VERSION);
}

TEST(OutputDecoding, OnlyWellFormedUtf8GivesAString) {
  struct Row {
    std::string bytes;
    bool valid;
  };
  // Each row gives input bytes and whether decodeUtf8Output should accept them; the length-6
  // constructor keeps the embedded NUL, and that input must decode.
  for (const auto& row : {Row{"", true}, Row{"plain\n", true}, Row{"caf\xc3\xa9", true},
                          Row{"\xf0\x9f\x98\x80", true}, Row{std::string("nul\0in", 6), true},
                          Row{"\xff", false}, Row{"\xc3", false}, Row{"\xc0\xaf", false},
                          Row{"\xed\xa0\x80", false}, Row{"\xf4\x90\x80\x80", false}}) {
    auto decoded = decodeUtf8Output(row.bytes);
    EXPECT_EQ(decoded.has_value(), row.valid) << ::testing::PrintToString(row.bytes);
    // Accepted output must equal the input byte for byte.
    if (decoded) {
      EXPECT_EQ(*decoded, row.bytes);
    }
  }
}

}  // namespace
}  // namespace helper::test
