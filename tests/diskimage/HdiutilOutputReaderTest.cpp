// Sorting hdiutil's standard output: progress values, other text and
// property-list text, whatever pieces the stream arrives in.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/images/HdiutilOutputReader.hpp"

using namespace app::images;

namespace {

// What one run of the reader produces: progress values, other text lines and whole property-list
// texts.
struct Sorted {
  std::vector<double> progress;
  std::vector<std::string> output;
  std::vector<std::string> lists;
};

// Feeds the stream in pieces of `pieceSize` bytes (0: all at once).
Sorted sort(const std::string& stream, std::size_t pieceSize = 0) {
  Sorted sorted;
  HdiutilOutputReader reader([&](double p) { sorted.progress.push_back(p); },
                             [&](const std::string& t) { sorted.output.push_back(t); });
  // Zero becomes a piece size larger than the stream, so the loop appends everything at once. An
  // empty stream is never appended; only finish is called.
  if (pieceSize == 0) pieceSize = stream.size() + 1;
  for (std::size_t at = 0; at < stream.size(); at += pieceSize) {
    reader.append(std::string_view(stream).substr(at, pieceSize));
  }
  // Called before reading the lists so a trailing line without a newline is flushed.
  reader.finish();
  sorted.lists = reader.propertyListTexts();
  return sorted;
}

// The path contains a space, and the text ends with a newline after the closing plist tag.
const std::string kList =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<array>\n\t<string>/tmp/a b.img</string>\n</array>\n</plist>\n";

}  // namespace

TEST(HdiutilOutputReader, ProgressValueReadsTheLastFieldAsAWholeNumber) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // A value is read only after an exact, case-sensitive `PERCENT:` at the very start. Every
  // newline is removed first, then the text after the last colon must parse entirely as a number.
  // Signs and exponents pass; spaces, trailing letters or a double sign do not.
  const std::vector<Case> cases{
      {"PERCENT:37.5\n", 37.5},
      {"PERCENT:37.5", 37.5},
      {"PERCENT:-1\n", -1.0},
      {"PERCENT:+12\n", 12.0},
      {"PERCENT:1e2\n", 100.0},
      {"PERCENT:0.000000\n", 0.0},
      {"PERCENT:a:b:42\n", 42.0},
      {"PERCENT:4\n2\n", 42.0},  // every newline goes, wherever it is
      {"PERCENT: 5\n", std::nullopt},
      {"PERCENT:5 \n", std::nullopt},
      {"PERCENT:\n", std::nullopt},
      {"PERCENT:abc\n", std::nullopt},
      {"PERCENT:5x\n", std::nullopt},
      {"PERCENT:+-5\n", std::nullopt},
      {"percent:5\n", std::nullopt},
      {" PERCENT:5\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HdiutilOutputReader::progressValue(c.text), c.value) << c.text;
  }
}

TEST(HdiutilOutputReader, SortsLinesByTheirStart) {
  // `PERCENT:oops` has no valid value, so it is passed on as plain output with its newline. The
  // trailing text without a newline is emitted by finish.
  const Sorted sorted =
      sort("PERCENT:10\nCreating...\nPERCENT:oops\n" + kList + "PERCENT:100\ntrailing");
  EXPECT_EQ(sorted.progress, (std::vector<double>{10, 100}));
  EXPECT_EQ(sorted.output,
            (std::vector<std::string>{"Creating...\n", "PERCENT:oops\n", "trailing"}));
  EXPECT_EQ(sorted.lists, (std::vector<std::string>{kList}));
}

TEST(HdiutilOutputReader, PiecesOfAnySizeGiveTheSameResult) {
  // The two bytes of the UTF-8 character can be split between pieces. The result must not change.
  const std::string stream = "PERCENT:1\nhello \xC3\xA4\n" + kList + "PERCENT:2\n" + kList;
  const Sorted whole = sort(stream);
  EXPECT_EQ(whole.lists.size(), 2u);
  EXPECT_EQ(whole.output, (std::vector<std::string>{"hello \xC3\xA4\n"}));
  // Sizes 1 to 3 cut through the multibyte character and through the closing plist tag.
  for (std::size_t piece : {1u, 2u, 3u, 7u, 64u}) {
    const Sorted pieces = sort(stream, piece);
    EXPECT_EQ(pieces.progress, whole.progress) << piece;
    EXPECT_EQ(pieces.output, whole.output) << piece;
    EXPECT_EQ(pieces.lists, whole.lists) << piece;
  }
}

TEST(HdiutilOutputReader, JoinsListsWithANewline) {
  HdiutilOutputReader reader({}, {});
  // The first list ends after `</plist>` and takes its line's newline with it; the second ends at
  // the bare `</plist>`. Joining with "\n" therefore puts two newlines between them.
  reader.append("<a/>\n</plist>\n<b/></plist>");
  reader.finish();
  EXPECT_EQ(reader.joinedPropertyListText(), "<a/>\n</plist>\n\n<b/></plist>");
}

TEST(HdiutilOutputReader, UnclosedListIsCollectedAtTheEnd) {
  // Arrives in 5-byte pieces and never closes. finish still hands the gathered text over as a
  // list.
  const Sorted sorted = sort("<?xml version=\"1.0\"?>\n<plist><dict>", 5);
  EXPECT_EQ(sorted.lists, (std::vector<std::string>{"<?xml version=\"1.0\"?>\n<plist><dict>"}));
}

TEST(HdiutilOutputReader, TextThatDoesNotDecodeIsDropped) {
  // Each line or list containing bytes that are not valid UTF-8 is dropped whole, progress lines
  // included. Only "good\n" survives.
  const Sorted sorted = sort("bad \xFF byte\nPERCENT:\xC3(\ngood\n<plist>\xFE</plist>\n");
  EXPECT_TRUE(sorted.progress.empty());
  EXPECT_EQ(sorted.output, (std::vector<std::string>{"good\n"}));
  EXPECT_TRUE(sorted.lists.empty());
}

TEST(HdiutilOutputReader, WithoutHandlersOnlyTheListIsKept) {
  // Empty handlers are accepted. Progress and text are discarded, and the list is still collected.
  HdiutilOutputReader reader({}, {});
  reader.append("PERCENT:5\ntext\n" + kList);
  reader.finish();
  EXPECT_EQ(reader.propertyListTexts(), (std::vector<std::string>{kList}));
}
