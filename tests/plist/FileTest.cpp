// Reading and writing XML and binary property lists, and rejecting bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/plist/File.hpp"

namespace platform::plist {
namespace {

namespace fs = std::filesystem;

// Equality that also insists on the same types (isEqual: alone lets true equal 1).
void expectIdentical(const Value& a, const Value& b, const std::string& where = "root") {
  // Types must match first, which is stricter than ==, since == lets true equal 1.
  ASSERT_EQ(a.type(), b.type()) << where;
  EXPECT_TRUE(a == b) << where << ": " << a.description() << " vs " << b.description();
  // Integers compare both their signed and unsigned readings, so UINT64_MAX and -1 cannot pass as
  // each other.
  if (a.type() == Value::Type::Integer) {
    EXPECT_EQ(a.integer(), b.integer()) << where;
    EXPECT_EQ(a.unsignedInteger(), b.unsignedInteger()) << where;
  }
  if (const Array* items = a.array()) {
    ASSERT_EQ(items->size(), b.array()->size()) << where;
    for (std::size_t i = 0; i < items->size(); ++i) {
      // The path grows with each level, for example root.nested[0][1], so a failure names the
      // exact element.
      expectIdentical((*items)[i], (*b.array())[i], where + "[" + std::to_string(i) + "]");
    }
  }
  if (const Dictionary* entries = a.dictionary()) {
    ASSERT_EQ(entries->size(), b.dictionary()->size()) << where;
    for (const auto& [key, v] : *entries) {
      // Dictionaries are matched by key rather than by position.
      const Value* other = b.find(key);
      ASSERT_NE(other, nullptr) << where << "." << key;
      expectIdentical(v, *other, where + "." + key);
    }
  }
}

// One value of every stored type, including the signed and unsigned integer extremes, a value of
// 2^63, empty string, data and containers, and nested arrays. The date is a parameter because the
// two formats keep different precision.
Value everyType(double dateSeconds) {
  return Dictionary{
      {"string", "h\xC3\xA9llo <w\xC3\xB6rld> & \"friends\""},
      {"empty string", ""},
      {"integer", 42},
      {"negative", -123456789012LL},
      {"int64 min", std::numeric_limits<std::int64_t>::min()},
      {"int64 max", std::numeric_limits<std::int64_t>::max()},
      {"uint64 max", std::numeric_limits<std::uint64_t>::max()},
      {"2^63", 1ULL << 63},
      {"real", 3.141592653589793},
      {"tiny real", 1e-300},
      {"negative real", -0.5},
      {"true", true},
      {"false", false},
      {"date", Date{dateSeconds}},
      {"date before 2001", Date::fromUnix(86400)},
      {"date after 2100", Date::fromUnix(4133980800)},
      {"data", Data{0, 1, 0, 0xFF, 0}},
      {"empty data", Data{}},
      {"nested", Array{Array{1, Array{"deep", 2.5}}, Dictionary{{"k", Array{}}}}},
      {"empty dictionary", Dictionary{}},
  };
}

TEST(PlistFile, RoundTripsEveryTypeInBothFormats) {
  struct Case {
    const char* name;
    Format format;
    double date;  // the XML form keeps whole seconds, the binary form the exact time
  };
  for (const Case& c :
       {Case{"xml", Format::Xml, 819000000}, Case{"binary", Format::Binary, 819000000.123}}) {
    SCOPED_TRACE(c.name);
    Value original = everyType(c.date);
    auto bytes = serialize(original, c.format);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    if (c.format == Format::Binary) {
      // Binary output must start with the eight-byte bplist00 header.
      EXPECT_EQ(bytes->substr(0, 8), "bplist00");
    } else {
      // XML writes integers in decimal, the unsigned maximum included.
      EXPECT_NE(bytes->find("<integer>18446744073709551615</integer>"), std::string::npos);
      EXPECT_NE(bytes->find("<integer>-123456789012</integer>"), std::string::npos);
    }
    auto parsed = parse(*bytes);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    expectIdentical(original, *parsed);
  }
}

TEST(PlistFile, XmlDatesKeepWholeSeconds) {
  auto bytes = serialize(Value(Date{819000000.75}), Format::Xml);
  ASSERT_TRUE(bytes.ok());
  auto parsed = parse(*bytes);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  ASSERT_NE(parsed->date(), nullptr);
  // 819000000.75 is read back as 819000000: the fraction is dropped.
  EXPECT_EQ(parsed->date()->secondsSinceReferenceDate, 819000000);
}

TEST(PlistFile, DatesOutsideTheXmlRangeAreRefusedThereButKeptInBinary) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double unixTime;
    bool xmlWritable;
  };
  // XML accepts only years 1 to 9999; the limits are tested one second inside and one second
  // outside, together with NaN and infinity.
  const Case cases[] = {
      {"year 1", -62135596800.0, true},      {"last second of year 9999", 253402300799.0, true},
      {"year 10000", 253402300800.0, false}, {"year 0", -62135596801.0, false},
      {"not a number", nan, false},          {"infinity", inf, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value date = Date::fromUnix(c.unixTime);
    auto xml = serialize(date, Format::Xml);
    ASSERT_EQ(xml.ok(), c.xmlWritable);
    if (xml.ok()) {
      auto parsed = parse(*xml);
      ASSERT_TRUE(parsed.ok()) << parsed.error().message;
      EXPECT_TRUE(*parsed == date) << parsed->description();
    } else {
      // A refusal must name the allowed range.
      EXPECT_NE(xml.error().message.find("years 1 to 9999"), std::string::npos);
    }
    // The binary form accepts every one of these dates, so its result is dereferenced without a
    // check.
    auto binary = parse(*serialize(date, Format::Binary));
    ASSERT_TRUE(binary.ok());
    EXPECT_TRUE(*binary == date) << binary->description();
  }
}

TEST(PlistFile, NonFiniteRealsRoundTrip) {
  const double inf = std::numeric_limits<double>::infinity();
  // NaN and both infinities must survive both formats; expectIdentical relies on NaN comparing
  // equal.
  Value v = Array{std::numeric_limits<double>::quiet_NaN(), inf, -inf};
  for (Format format : {Format::Xml, Format::Binary}) {
    auto parsed = parse(*serialize(v, format));
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    expectIdentical(v, *parsed);
  }
}

TEST(PlistFile, UuidsAndUrlsAreWrittenAsStrings) {
  Uuid uuid = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  // fileUrl with true gives a directory URL ending in a slash, with the space percent-encoded.
  Value v = Dictionary{{"uuid", uuid}, {"url", Url::fileUrl("/Volumes/A B", true)}};
  for (Format format : {Format::Xml, Format::Binary}) {
    auto parsed = parse(*serialize(v, format));
    ASSERT_TRUE(parsed.ok());
    // Neither format has a UUID or URL type, so both come back as plain strings: the UUID
    // upper-cased, the URL as its text.
    ASSERT_NE(parsed->find("uuid")->string(), nullptr);
    EXPECT_EQ(*parsed->find("uuid")->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    ASSERT_NE(parsed->find("url")->string(), nullptr);
    EXPECT_EQ(*parsed->find("url")->string(), "file:///Volumes/A%20B/");
  }
}

TEST(PlistFile, UnwritableTextIsAnError) {
  const std::string withNul("a\0b", 3);
  // Each value holds text that is not valid UTF-8, or contains a NUL, somewhere: in a value, in a
  // key, or in a URL nested in an array.
  const Value cases[] = {
      Value(withNul),
      Value("bad \xFF utf-8"),
      Value(Dictionary{{withNul, 1}}),
      Value(Array{Dictionary{{"k", Url{"\xC3"}}}}),
  };
  for (const Value& v : cases) {
    for (Format format : {Format::Xml, Format::Binary}) {
      auto bytes = serialize(v, format);
      EXPECT_FALSE(bytes.ok()) << v.description();
      if (!bytes.ok()) {
        // Both formats refuse these, and the message must mention UTF-8.
        EXPECT_NE(bytes.error().message.find("UTF-8"), std::string::npos);
      }
    }
  }
}

// A binary property list built from raw objects; references and offsets are two bytes wide.
std::string binaryPlist(const std::vector<std::string>& objects) {
  // The objects follow the header back to back, each one's offset recorded, so total size must
  // stay under 65536 for two-byte offsets.
  std::string bytes = "bplist00";
  std::vector<std::size_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(bytes.size());
    bytes += object;
  }
  const std::size_t table = bytes.size();
  // The offset table holds big-endian two-byte offsets.
  for (std::size_t offset : offsets) {
    bytes += static_cast<char>(offset >> 8);
    bytes += static_cast<char>(offset & 0xFF);
  }
  // The trailer has six unused bytes, then the offset size and reference size (both 2), then the
  // object count, the top object index 0 and the table offset, each eight bytes big-endian.
  bytes.append(6, '\0');
  bytes += '\2';
  bytes += '\2';
  auto append64 = [&](std::uint64_t v) {
    for (int k = 7; k >= 0; --k) bytes += static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  append64(objects.size());
  append64(0);
  append64(table);
  return bytes;
}

// A reference is the object's index as two big-endian bytes.
std::string ref(std::size_t index) {
  return {static_cast<char>(index >> 8), static_cast<char>(index & 0xFF)};
}

// Arrays nested `depth` deep, the innermost one empty.
std::string nestedBinaryArrays(std::size_t depth) {
  std::vector<std::string> objects;
  // Object i refers to object i + 1, so object 0 is the outermost array.
  for (std::size_t i = 0; i + 1 < depth; ++i) objects.push_back("\xA1" + ref(i + 1));
  objects.emplace_back("\xA0");
  return binaryPlist(objects);
}

// Produces the same shape as nestedBinaryArrays in XML text: depth opening tags, then depth
// closing tags.
std::string nestedXmlArrays(std::size_t depth) {
  std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (std::size_t i = 0; i < depth; ++i) xml += "<array>";
  for (std::size_t i = 0; i < depth; ++i) xml += "</array>";
  return xml + "</plist>";
}

TEST(PlistFile, HandBuiltBinaryAndXmlNestingWithinLimitsParse) {
  auto binary = parse(nestedBinaryArrays(100));
  ASSERT_TRUE(binary.ok()) << binary.error().message;
  auto xml = parse(nestedXmlArrays(100));
  ASSERT_TRUE(xml.ok()) << xml.error().message;
  // The same depth in both formats must parse to equal values.
  EXPECT_TRUE(*binary == *xml);
  // Both slots refer to object 1. Sharing an object is accepted and expands to [7, 7], unlike an
  // array that refers to itself.
  auto shared = parse(binaryPlist({"\xA2" + ref(1) + ref(1), "\x10\x07"}));
  ASSERT_TRUE(shared.ok()) << shared.error().message;
  EXPECT_TRUE(*shared == Value(Array{7, 7}));
}

TEST(PlistFile, MalformedInputIsRejectedWithAReason) {
  // An object graph that doubles at each of 40 levels: 2^40 objects once expanded.
  std::vector<std::string> bomb;
  // Array i refers to array i + 1 twice, ending in a single integer, so expanding 40 levels would
  // give 2^40 leaves.
  for (std::size_t i = 0; i < 40; ++i) bomb.push_back("\xA2" + ref(i + 1) + ref(i + 1));
  bomb.emplace_back("\x10\x01");

  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", "", "empty"},
      {"plain text", "hello, world", "not a property list"},
      {"JSON", "{\"a\": 1}", "not a property list"},
      {"other binary version", "bplist15\x00\x01\x02", "unsupported"},
      {"binary header only", "bplist00", "truncated"},
      {"truncated XML", "<?xml version=\"1.0\"?><plist><dict><key>a</key>", "malformed XML"},
      {"mismatched XML tags", "<plist><integer>12</string></plist>", "malformed XML"},
      {"unknown XML element", "<plist><banana/></plist>", "malformed XML"},
      {"XML nested too deep", nestedXmlArrays(100000), "nested deeper"},
      {"binary nested too deep", nestedBinaryArrays(2000), "nested deeper"},
      {"binary array holding itself", binaryPlist({"\xA1" + ref(0)}), "contains itself"},
      {"binary reference out of range", binaryPlist({"\xA1" + ref(5)}), "malformed binary"},
      {"binary expansion bomb", binaryPlist(bomb), "expands"},
  };
  // Each bad input must fail, and the message must contain the case's reason text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = parse(c.bytes);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find(c.reason), std::string::npos) << result.error().message;
  }
}

TEST(PlistFile, EveryTruncationOfABinaryFileIsRejected) {
  const std::string bytes = *serialize(everyType(819000000), Format::Binary);
  // Every prefix shorter than the whole, from length 0 up, must fail.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    auto result = parse(std::string_view(bytes).substr(0, length));
    EXPECT_FALSE(result.ok()) << "length " << length;
  }
}

TEST(PlistFile, TruncatedXmlIsRejected) {
  const std::string bytes = *serialize(everyType(819000000), Format::Xml);
  // Prefixes stop before the root's closing tag, so none of them is complete. Stepping by 7 keeps
  // the loop short while still landing at many positions.
  const std::size_t end = bytes.rfind("</dict>");
  for (std::size_t length = 1; length < end; length += 7) {
    auto result = parse(std::string_view(bytes).substr(0, length));
    EXPECT_FALSE(result.ok()) << "length " << length;
  }
}

TEST(PlistFile, CorruptedBinaryBytesNeverCrash) {
  // Each byte flipped in turn: the parse either fails or yields some value;
  // under the sanitizers this also proves no invalid memory access.
  const std::string bytes = *serialize(everyType(819000000.5), Format::Binary);
  std::size_t rejected = 0;
  // Flipping starts at offset 8, past the header, and inverts one byte per parse. At least one
  // flip must be rejected.
  for (std::size_t i = 8; i < bytes.size(); ++i) {
    std::string corrupt = bytes;
    corrupt[i] = static_cast<char>(corrupt[i] ^ 0xFF);
    if (!parse(corrupt).ok()) ++rejected;
  }
  EXPECT_GT(rejected, 0U);
}

class PlistFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces XXXXXX in place, so the pattern string is passed as a writable buffer and
    // becomes the folder's path.
    std::string pattern = (fs::temp_directory_path() / "plist-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form makes cleanup report failures instead of throwing from TearDown.
    fs::remove_all(dir_, ec);
  }
  void writeRaw(const fs::path& path, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed before the next statement.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  fs::path dir_;
};

TEST_F(PlistFileOnDisk, WritesAtomicallyAndReadsBack) {
  const fs::path file = dir_ / "defaults.plist";
  for (Format format : {Format::Xml, Format::Binary}) {
    Value v = everyType(819000000);
    // The second format overwrites the file written in the first pass.
    auto written = writeFile(file, v, format);
    ASSERT_TRUE(written.ok()) << written.error().message;
    auto read = readFile(file);
    ASSERT_TRUE(read.ok()) << read.error().message;
    expectIdentical(v, *read);
  }
  std::size_t entries = 0;
  // Exactly one entry must remain, so any leftover temporary file would fail the test.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1U) << "no temporary file may be left behind";
}

TEST_F(PlistFileOnDisk, ReplacingAFileKeepsItsPermissions) {
  const fs::path file = dir_ / "settings.plist";
  writeRaw(file, "old");
  // The file is given a mode unlike a new file's usual default, so keeping it proves the mode was
  // carried over.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(writeFile(file, Value(Dictionary{{"a", 1}})).ok());
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Masking with 07777 compares only the permission bits, not the file-type bits.
  EXPECT_EQ(info.st_mode & 07777, 0640U);
  EXPECT_TRUE(*readFile(file) == Value(Dictionary{{"a", 1}}));
}

TEST_F(PlistFileOnDisk, FailedWriteLeavesTheOldFile) {
  const fs::path file = dir_ / "keep.plist";
  ASSERT_TRUE(writeFile(file, Value(Array{"old"})).ok());
  // A string with a NUL cannot be written, so the write fails before replacing the file.
  auto failed = writeFile(file, Value(std::string("bad\0", 4)));
  ASSERT_FALSE(failed.ok());
  // The error must name the file's path, and the file must still hold its earlier content.
  EXPECT_NE(failed.error().message.find(file.string()), std::string::npos);
  EXPECT_TRUE(*readFile(file) == Value(Array{"old"}));

  // A missing parent folder fails, with the relative tail of the path in the message.
  auto noDirectory = writeFile(dir_ / "missing" / "x.plist", Value(1));
  ASSERT_FALSE(noDirectory.ok());
  EXPECT_NE(noDirectory.error().message.find("missing/x.plist"), std::string::npos);
}

TEST_F(PlistFileOnDisk, BadFilesAreErrorsNamingTheFile) {
  writeRaw(dir_ / "empty.plist", "");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.plist").c_str(), 0600),
            0);  // reading must not wait for a writer
  writeRaw(dir_ / "garbage.plist", "\x01\x02\x03 not a plist");
  // A binary file cut in half must be refused with a reason naming the binary format.
  const std::string binary = *serialize(everyType(0), Format::Binary);
  writeRaw(dir_ / "truncated.plist", binary.substr(0, binary.size() / 2));
  struct Case {
    fs::path path;
    const char* reason;
  };
  // A missing file, a FIFO, a directory, empty content, junk bytes and a truncated binary file
  // each need their own reason.
  const Case cases[] = {
      {dir_ / "absent.plist", "No such file"},
      {dir_ / "fifo.plist", "not a regular file"},
      {dir_, "not a regular file"},
      {dir_ / "empty.plist", "empty"},
      {dir_ / "garbage.plist", "not a property list"},
      {dir_ / "truncated.plist", "binary property list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto result = readFile(c.path);
    ASSERT_FALSE(result.ok());
    // Each message must contain both the path and the reason.
    EXPECT_NE(result.error().message.find(c.path.string()), std::string::npos)
        << result.error().message;
    EXPECT_NE(result.error().message.find(c.reason), std::string::npos) << result.error().message;
  }
}

}  // namespace
}  // namespace platform::plist
