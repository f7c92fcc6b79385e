// File URLs, UUIDs and date conversions.
#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "platform/plist/Value.hpp"

namespace platform::plist {
namespace {

// The cases show that spaces, percent, question mark and hash are percent-encoded, non-ASCII bytes
// become uppercase %XX escapes, the listed sub-delimiters stay literal, and a directory gets
// exactly one trailing slash whether or not the path already ends in one.
TEST(PlistUrl, FileUrlEncodesPathAndMarksDirectories) {
  struct Case {
    const char* path;
    bool directory;
    const char* text;
  };
  const Case cases[] = {
      {"/tmp/file.txt", false, "file:///tmp/file.txt"},
      {"/Volumes/My Disk", true, "file:///Volumes/My%20Disk/"},
      {"/Volumes/My Disk/", true, "file:///Volumes/My%20Disk/"},
      {"/", true, "file:///"},
      {"/a%b?c#d", false, "file:///a%25b%3Fc%23d"},
      {"/caf\xC3\xA9", false, "file:///caf%C3%A9"},
      {"/x:y@z!$&'()*+,;=~", false, "file:///x:y@z!$&'()*+,;=~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Url url = Url::fileUrl(c.path, c.directory);
    EXPECT_EQ(url.text, c.text);
    EXPECT_TRUE(url.isFileUrl());
  }
}

// The test does not fix the absolute prefix, so it checks only the leading slash and the unchanged
// tail.
TEST(PlistUrl, RelativePathIsMadeAbsolute) {
  Url url = Url::fileUrl("relative/name");
  ASSERT_TRUE(url.path().has_value());
  EXPECT_EQ(url.path()->front(), '/');
  EXPECT_TRUE(url.path()->ends_with("/relative/name"));
}

// path() accepts a case-insensitive scheme, an empty or localhost host, the single-slash form and
// lowercase escapes, and it drops the query and fragment. It returns nullopt for another host, a
// truncated or non-hex escape, an escaped zero byte, an empty path and a non-file scheme.
TEST(PlistUrl, PathDecodes) {
  struct Case {
    const char* text;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///Volumes/My%20Disk/", "/Volumes/My Disk"},
      {"file:///", "/"},
      {"file://localhost/tmp/a", "/tmp/a"},
      {"FILE:///tmp/a?query#frag", "/tmp/a"},
      {"file:/tmp/a", "/tmp/a"},
      {"file:///caf%c3%a9", "/caf\xC3\xA9"},
      {"file://otherhost/tmp/a", std::nullopt},
      {"file:///bad%2", std::nullopt},
      {"file:///bad%zz", std::nullopt},
      {"file:///nul%00byte", std::nullopt},
      {"file://", std::nullopt},
      {"http://example.invalid/a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Url{c.text}.path(), c.path);
  }
  EXPECT_FALSE(Url{"https://x/"}.isFileUrl());
}

TEST(PlistUrl, PathRoundTrips) {
  for (const char* path : {"/a b/c%d/e?f#g", "/Volumes/NTFS \xE2\x80\x93 1"}) {
    EXPECT_EQ(Url::fileUrl(path).path(), path);
  }
}

// Only the dashed 36-character form is accepted, in either case, and string() writes it back in
// uppercase. Bytes follow the text order, so the first byte is 0xE6 and the last is 0x5F.
TEST(PlistUuid, ParseAcceptsEitherCaseWithDashesOnly) {
  auto upper = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ(upper->bytes[0], 0xE6);
  EXPECT_EQ(upper->bytes[15], 0x5F);
  EXPECT_EQ(upper->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), upper);
  for (const char* bad :
       {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "E621E1F8-C36C-495A-93FC_0C247A3E6E5F", "E621E1F-8C36C-495A-93FC-0C247A3E6E5F"}) {
    EXPECT_FALSE(Uuid::parse(bad).has_value()) << bad;
  }
}

// The high nibble of byte 6 must be 4 and the top two bits of byte 8 must be binary 10. A hundred
// draws must give a hundred distinct strings.
TEST(PlistUuid, RandomIsVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    Uuid u = Uuid::random();
    EXPECT_EQ(u.bytes[6] >> 4, 4);
    EXPECT_EQ(u.bytes[8] >> 6, 2);
    EXPECT_EQ(Uuid::parse(u.string()), u);
    seen.insert(u.string());
  }
  EXPECT_EQ(seen.size(), 100U);
}

// The first two checks fix the offset between the epochs at 978307200 seconds, in both directions.
// now() is bracketed by time() read just before it, which allows one second of truncation and five
// seconds of slack.
TEST(PlistDate, ConvertsBetweenEpochs) {
  EXPECT_EQ(Date::fromUnix(978307200).secondsSinceReferenceDate, 0);
  EXPECT_EQ(Date{-978307200}.unixTime(), 0);
  EXPECT_EQ(Date::fromUnix(1796925600.25).unixTime(), 1796925600.25);
  double before = Date::fromUnix(static_cast<double>(std::time(nullptr))).secondsSinceReferenceDate;
  double now = Date::now().secondsSinceReferenceDate;
  EXPECT_GE(now, before - 1);
  EXPECT_LT(now, before + 5);
}

}  // namespace
}  // namespace platform::plist
