// The disk-image controller against a scripted hdiutil: preconditions that
// start no process, the argument vector of each verb, the password on
// standard input, how standard output is sorted into progress, text and
// property list, and what a failed run writes and returns.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/console/Console.hpp"
#include "app/images/DiskImageController.hpp"
#include "platform/plist/File.hpp"
#include "tests/diskimage/ScriptedHdiutil.hpp"

namespace console = app::console;
using namespace app::images;

namespace plist = platform::plist;
using diskimage_test::ScriptedHdiutil;
using Args = std::vector<std::string>;

namespace {

// Dereferences the serialize result without checking it, so every value the tests pass here must
// serialize to XML.
std::string xml(const plist::Value& value) { return *plist::serialize(value, plist::Format::Xml); }

// A file that the image-file test accepts (a raw image by its extension).
std::string rawImageContent() { return std::string(64 * 1024, '\0'); }

// Every append takes the one mutex, so callbacks that arrive while the tool runs don't race each
// other; the tests read the vectors only after the call under test has returned.
class RecordingDelegate : public DiskImageControllerDelegate {
 public:
  void didReceiveOutput(const std::string& text) override { add(outputs, text); }
  void didReceiveError(const std::string& text) override { add(errors, text); }
  void didUpdateProgress(double progress) override {
    std::lock_guard lock(mutex);
    progresses.push_back(progress);
  }
  void add(std::vector<std::string>& list, const std::string& text) {
    std::lock_guard lock(mutex);
    list.push_back(text);
  }
  std::mutex mutex;
  std::vector<std::string> outputs;
  std::vector<std::string> errors;
  std::vector<double> progresses;
};

// Captures console lines for as long as it lives; the destructor installs an empty sink. A second
// instance replaces the first's sink, so it sees only lines written after its construction.
class ConsoleLines {
 public:
  ConsoleLines() {
    console::setSink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~ConsoleLines() { console::setSink({}); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class ControllerTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so tool exists before controller takes its path.
  // image is a 64 KiB raw file, target doesn't exist yet, and folder is the tool's directory given
  // as a directory URL.
  ControllerTest() : controller(tool.toolPath()) {
    image = plist::Url::fileUrl(tool.file("disk.img", rawImageContent()).string());
    target = plist::Url::fileUrl((tool.dir() / "new.img").string());
    folder = plist::Url::fileUrl(tool.dir().string(), true);
  }

  ScriptedHdiutil tool;
  DiskImageController controller;
  plist::Url image;
  plist::Url target;
  plist::Url folder;
};

}  // namespace

// ---- preconditions ------------------------------------------------------------------

TEST_F(ControllerTest, RefusedVerbsStartNoProcessAndWriteNothing) {
  ConsoleLines console;
  // Each URL is refused for a different reason: a file that doesn't exist, a file the image-file
  // test rejects, and a URL that isn't a file URL.
  const auto missing = plist::Url::fileUrl((tool.dir() / "missing.img").string());
  const auto text = plist::Url::fileUrl(tool.file("notes.txt", "hello\n").string());
  const auto web = plist::Url{"https://example.org/disk.img"};
  for (const auto& url : {missing, text, web}) {
    auto attached = controller.attachImage(url, Args{"-nomount"});
    EXPECT_EQ(attached.status, -1) << url.text;
    EXPECT_FALSE(attached.dictionary) << url.text;
    EXPECT_FALSE(controller.encryptionInfo(url)) << url.text;
    EXPECT_FALSE(controller.imageInfo(url)) << url.text;
    EXPECT_FALSE(controller.imageResources(url)) << url.text;
  }
  // The target here is the existing image, so the call is refused with status -1 and no list.
  auto fromFolder = controller.createImageFromFolder(image, Args{}, folder);  // target exists
  EXPECT_EQ(fromFolder.status, -1);
  EXPECT_FALSE(fromFolder.list);
  // No file exists at this device path, so detach is refused before anything runs.
  auto detached = controller.detachImage((tool.dir() / "no-such-device").string(), true);
  EXPECT_EQ(detached.status, -1);
  EXPECT_FALSE(detached.dictionary);

  // A refusal starts no process and writes no console lines, unlike a run that fails (see
  // FailedRunsWriteTheErrorLinesAndTheStatus).
  EXPECT_TRUE(tool.calls().empty());
  EXPECT_TRUE(console.lines().empty());
}

TEST_F(ControllerTest, ImageQueriesRunOnlyForImagesReportedUnencrypted) {
  // The answers for imageinfo and udifderez stay fixed; only the isencrypted answer changes from
  // case to case.
  tool.answer("imageinfo", xml(plist::Dictionary{{"Format", "RAW*"}}));
  tool.answer("udifderez", xml(plist::Dictionary{}));
  struct Case {
    const char* name;
    std::string encryptionAnswer;
    bool runs;
  };
  // Only the boolean false counts as unencrypted: the number 0, a missing key and output with no
  // property list all stop the query.
  const std::vector<Case> cases{
      {"not encrypted", xml(plist::Dictionary{{"encrypted", false}}), true},
      {"encrypted", xml(plist::Dictionary{{"encrypted", true}}), false},
      {"flag as a number", xml(plist::Dictionary{{"encrypted", 0}}), false},
      {"flag missing", xml(plist::Dictionary{}), false},
      {"no property list", "nothing here\n", false},
  };
  for (const Case& c : cases) {
    // Overwrites the isencrypted answer file directly before each case, so every case starts with
    // its own answer.
    ScriptedHdiutil::write(tool.dir() / "answers" / "isencrypted.out", c.encryptionAnswer);
    const std::size_t before = tool.calls().size();
    auto info = controller.imageInfo(image);
    auto resources = controller.imageResources(image);
    const auto calls = tool.calls();
    // imageInfo and imageResources each run isencrypted first. That makes 2 calls when blocked,
    // and 4 when they run: isencrypted, imageinfo, isencrypted, udifderez. This is why the checks
    // use indexes before+1 and before+3.
    ASSERT_EQ(calls.size() - before, c.runs ? 4u : 2u) << c.name;
    EXPECT_EQ(calls[before][0], "isencrypted") << c.name;
    EXPECT_EQ(info.has_value(), c.runs) << c.name;
    EXPECT_EQ(resources.has_value(), c.runs) << c.name;
    if (c.runs) {
      EXPECT_EQ(calls[before + 1][0], "imageinfo") << c.name;
      EXPECT_EQ(*info->at("Format").string(), "RAW*");
      EXPECT_EQ(calls[before + 3][0], "udifderez") << c.name;
    }
  }
}

// ---- argument vectors ---------------------------------------------------------------

TEST_F(ControllerTest, EachVerbRunsItsArgumentVector) {
  // The image counts as unencrypted, so imageInfo and imageResources reach their second call.
  tool.answer("isencrypted", xml(plist::Dictionary{{"encrypted", false}}));
  struct Case {
    const char* name;
    std::function<void()> run;
    std::vector<Args> expected;
  };
  // The device must exist as a file, because detach refuses a path with nothing behind it.
  const std::string device = tool.file("loop9", "").string();
  // What the cases show: attach appends -plist unless it was given, and -stdinpass goes last when
  // there is a password. create puts the caller's arguments first, then -plist, -puppetstrings,
  // and -encryption when there is a password, then the target, then -stdinpass. A flag the caller
  // already gave is never repeated. From a folder, -srcfolder comes right after the verb.
  const std::vector<Case> cases{
      {"attach adds -plist",
       [&] { (void)controller.attachImage(image, Args{"-nomount"}); },
       {{"attach", image.text, "-nomount", "-plist"}}},
      {"attach keeps a given -plist once",
       [&] {
         (void)controller.attachImage(image, Args{"-plist", "-readonly"});
       },
       {{"attach", image.text, "-plist", "-readonly"}}},
      {"attach without extra arguments",
       [&] { (void)controller.attachImage(image); },
       {{"attach", image.text, "-plist"}}},
      {"attach with a password ends with -stdinpass",
       [&] { (void)controller.attachImage(image, std::nullopt, "secret"); },
       {{"attach", image.text, "-plist", "-stdinpass"}}},
      {"create",
       [&] {
         (void)controller.createImage(target, Args{"-size", "10m"});
       },
       {{"create", "-size", "10m", "-plist", "-puppetstrings", target.text}}},
      {"create with a password",
       [&] {
         (void)controller.createImage(target, Args{"-fs", "NTFS"}, "pw");
       },
       {{"create", "-fs", "NTFS", "-plist", "-puppetstrings", "-encryption", target.text,
         "-stdinpass"}}},
      {"create keeps given flags once",
       [&] {
         (void)controller.createImage(
             target, Args{"-puppetstrings", "-encryption", "-plist", "-stdinpass"}, "pw");
       },
       {{"create", "-puppetstrings", "-encryption", "-plist", "-stdinpass", target.text}}},
      {"create from a folder",
       [&] {
         (void)controller.createImageFromFolder(target, Args{"-volname", "Backup"}, folder);
       },
       {{"create", "-srcfolder", folder.text, "-volname", "Backup", "-plist", "-puppetstrings",
         target.text}}},
      {"detach", [&] { (void)controller.detachImage(device, false); }, {{"detach", device}}},
      {"detach forced",
       [&] { (void)controller.detachImage(device, true); },
       {{"detach", device, "-force"}}},
      {"isencrypted",
       [&] { (void)controller.encryptionInfo(image); },
       {{"isencrypted", image.text, "-plist"}}},
      {"imageinfo after isencrypted",
       [&] { (void)controller.imageInfo(image); },
       {{"isencrypted", image.text, "-plist"}, {"imageinfo", image.text, "-plist"}}},
      {"udifderez after isencrypted",
       [&] { (void)controller.imageResources(image); },
       {{"isencrypted", image.text, "-plist"}, {"udifderez", "-xml", image.text}}},
  };
  for (const Case& c : cases) {
    // Only the calls made by this case are compared, by slicing from the count taken before it
    // ran; earlier cases have already added theirs.
    const std::size_t before = tool.calls().size();
    c.run();
    const auto calls = tool.calls();
    ASSERT_GE(calls.size(), before) << c.name;
    EXPECT_EQ(std::vector<Args>(calls.begin() + static_cast<long>(before), calls.end()), c.expected)
        << c.name;
  }
}

// The password must be the whole of standard input with nothing added, a run without one gets
// empty input, and no argument of the first call may contain part of it.
TEST_F(ControllerTest, PasswordIsTheWholeStandardInputAndNeverAnArgument) {
  (void)controller.attachImage(image, std::nullopt, "p\xC3\xA4ss word");
  (void)controller.attachImage(image);
  ASSERT_EQ(tool.calls().size(), 2u);
  EXPECT_EQ(tool.standardInput(0), "p\xC3\xA4ss word");
  EXPECT_EQ(tool.standardInput(1), "");
  const auto calls = tool.calls();
  for (const auto& argument : calls[0]) EXPECT_EQ(argument.find("word"), std::string::npos);
}

// ---- results ------------------------------------------------------------------------

TEST_F(ControllerTest, VerbResultsTakeOnlyTheExpectedShape) {
  // An attach result counts only as a dictionary. An array still gives status 0 but no dictionary,
  // and a create list containing anything other than strings (here the number 5) gives no list.
  const plist::Value attachPlist = plist::Dictionary{
      {"system-entities", plist::Array{plist::Dictionary{{"dev-entry", "/dev/loop4"}}}}};
  tool.answer("attach", xml(attachPlist));
  auto attached = controller.attachImage(image);
  EXPECT_EQ(attached.status, 0);
  ASSERT_TRUE(attached.dictionary);
  EXPECT_EQ(plist::Value(*attached.dictionary), attachPlist);

  tool.answer("attach", xml(plist::Array{"not", "a dictionary"}));
  attached = controller.attachImage(image);
  EXPECT_EQ(attached.status, 0);
  EXPECT_FALSE(attached.dictionary);

  tool.answer("create", xml(plist::Array{"/tmp/new.img"}));
  auto created = controller.createImage(target, Args{});
  EXPECT_EQ(created.status, 0);
  EXPECT_EQ(created.list, (std::vector<std::string>{"/tmp/new.img"}));

  tool.answer("create", xml(plist::Array{"/tmp/new.img", 5}));
  created = controller.createImage(target, Args{});
  EXPECT_EQ(created.status, 0);
  EXPECT_FALSE(created.list);

  // Detach prints no property list: success without a dictionary.
  tool.answer("detach", "\"disk4\" ejected.\n");
  // The device file is created so that detach runs instead of being refused.
  auto detached = controller.detachImage(tool.file("loop4", "").string(), true);
  EXPECT_EQ(detached.status, 0);
  EXPECT_FALSE(detached.dictionary);
}

TEST_F(ControllerTest, FailedRunsWriteTheErrorLinesAndTheStatus) {
  ConsoleLines console;
  // Standard output holds a valid property list, but exit status 1 drops the dictionary. The
  // console gets one "stdErr:" line that quotes each non-blank line, with inner quotes escaped and
  // blank lines dropped, followed by the status line.
  tool.answer("attach", xml(plist::Dictionary{{"a", 1}}), "\nfirst problem\nsecond \"one\"\n\n", 1);
  auto attached = controller.attachImage(image);
  EXPECT_EQ(attached.status, 1);
  EXPECT_FALSE(attached.dictionary);
  EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                 R"(stdErr: ["first problem", "second \"one\""])", "exitCode: 1"}));

  // Without a property list the parse error stands in for standard error.
  ConsoleLines second;
  // With empty standard output, the parse error of empty text replaces the tool's own error text;
  // the test gets the expected message by parsing "" itself.
  tool.answer("attach", "", "resource busy\n", 1);
  (void)controller.attachImage(image);
  const auto lines = second.lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string parseError = plist::parse("").error().message;
  EXPECT_EQ(lines[0], "stdErr: [\"" + parseError + "\"]");
  EXPECT_EQ(lines[1], "exitCode: 1");

  // The create verbs hand the error lines back.
  tool.answer("create", "", "hdiutil: create failed - no space\n", 28);
  // When the output doesn't parse, a failed create returns the parse error as its list, alongside
  // the tool's status 28.
  auto created = controller.createImage(target, Args{"-size", "1t"});
  EXPECT_EQ(created.status, 28);
  EXPECT_EQ(created.list, (std::vector<std::string>{parseError}));

  // When the output does parse (an empty array), the list holds the standard-error lines instead,
  // trimmed of their newline.
  tool.answer("create", xml(plist::Array{}), "hdiutil: create failed - no space\n", 28);
  created = controller.createImage(target, Args{"-size", "1t"});
  EXPECT_EQ(created.list, (std::vector<std::string>{"hdiutil: create failed - no space"}));
}

TEST_F(ControllerTest, MissingToolIsAFailureNotASuccess) {
  ConsoleLines console;
  // A tool path with no file behind it gives status -1, no output and one error line naming the
  // path; createImage reports -1 too and writes "exitCode: -1" last.
  DiskImageController missing(tool.dir() / "no-such-hdiutil");
  auto run = missing.runHdiutil(Args{"imageinfo"});
  EXPECT_EQ(run.status, -1);
  EXPECT_FALSE(run.output);
  ASSERT_EQ(run.errorLines.size(), 1u);
  EXPECT_NE(run.errorLines[0].find("no-such-hdiutil"), std::string::npos);
  auto created = missing.createImage(target, Args{});
  EXPECT_EQ(created.status, -1);
  EXPECT_EQ(console.lines().back(), "exitCode: -1");
}

TEST_F(ControllerTest, SignalEndedToolReportsTheSignal) {
  // The script kills its own shell with signal 9, and the status must equal that signal number.
  tool.script("attach", "kill -9 $$\n");
  auto attached = controller.attachImage(image);
  EXPECT_EQ(attached.status, 9);
  EXPECT_FALSE(attached.dictionary);
}

// ---- standard output and the delegate ---------------------------------------------

TEST_F(ControllerTest, OutputIsSortedIntoProgressTextAndPropertyList) {
  // The script splits its output across several writes. The first holds two progress lines and two
  // text lines, and "PERCENT:abc" doesn't parse, so it goes to the text. The second holds
  // "PERCENT:100.000000" plus the first 120 bytes of the list, and the rest of the list follows
  // later. Expected results: progress 37.5, -1 and 100, the text lines with their newlines, and
  // the list put back together.
  auto delegate = std::make_shared<RecordingDelegate>();
  controller.setDelegate(delegate);
  const std::string list = xml(plist::Array{"/tmp/new.img"});
  // Progress and the list in one write, the list cut mid-word across writes,
  // text that looks like progress but is none, standard error in pieces.
  tool.script("create",
              "printf 'PERCENT:37.5\\nPERCENT:-1\\nplain text\\nPERCENT:abc\\n'\n"
              "sleep 0.05\n"
              "printf 'PERCENT:100.000000\\n%s' \"$(head -c 120 \"$a.list\")\"\n"
              "sleep 0.05\n"
              "tail -c +121 \"$a.list\"\n"
              "printf 'warn\\n' >&2\n"
              "printf 'done\\n' >&2\n");
  // Written before the run, so the file is in place when the script reads it.
  ScriptedHdiutil::write(tool.dir() / "answers" / "create.list", list);
  auto created = controller.createImage(target, Args{"-size", "1m"});
  EXPECT_EQ(created.status, 0);
  EXPECT_EQ(created.list, (std::vector<std::string>{"/tmp/new.img"}));
  EXPECT_EQ(delegate->progresses, (std::vector<double>{37.5, -1, 100}));
  EXPECT_EQ(delegate->outputs, (std::vector<std::string>{"plain text\n", "PERCENT:abc\n"}));
  std::string errors;
  // Standard error may arrive in any split, so only the joined text is compared.
  for (const auto& chunk : delegate->errors) errors += chunk;
  EXPECT_EQ(errors, "warn\ndone\n");
}

// The delegate hears of standard error while the tool still runs: the tool
// waits (up to 10 s) for a file that only the delegate's error handler makes.
TEST_F(ControllerTest, StandardErrorReachesTheDelegateWhileTheToolRuns) {
  // Writes the marker file on every standard-error callback. The script polls for it up to 1000
  // times at 0.01 s each and exits 7 if it never appears, so status 0 proves the callback ran
  // while the tool was still running.
  struct Signalling : RecordingDelegate {
    std::filesystem::path seen;
    void didReceiveError(const std::string& text) override {
      RecordingDelegate::didReceiveError(text);
      std::ofstream(seen).put('1');
    }
  };
  auto delegate = std::make_shared<Signalling>();
  delegate->seen = tool.dir() / "seen";
  controller.setDelegate(delegate);
  tool.script(
      "create",
      "printf 'waiting\\n' >&2\n"
      "i=0; while [ ! -e \"$dir/seen\" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
      "[ -e \"$dir/seen\" ] || exit 7\n");
  tool.answer("create", xml(plist::Array{"/tmp/new.img"}));
  auto created = controller.createImage(target, Args{"-size", "1m"});
  EXPECT_EQ(created.status, 0) << "the tool never saw the delegate hear its standard error";
  ASSERT_FALSE(delegate->errors.empty());
  EXPECT_EQ(delegate->errors.front(), "waiting\n");
}

TEST_F(ControllerTest, PropertyListIsReadWithoutADelegateOrAfterItWentAway) {
  tool.answer("isencrypted",
              "PERCENT:50\nsome text\n" + xml(plist::Dictionary{{"encrypted", true}}));
  {
    auto delegate = std::make_shared<RecordingDelegate>();
    // The controller keeps no owning reference: once the scope ends, delegate() is null, and
    // encryptionInfo still skips the progress and text lines and parses the property list.
    controller.setDelegate(delegate);
  }  // gone: the same as no delegate
  EXPECT_EQ(controller.delegate(), nullptr);
  auto info = controller.encryptionInfo(image);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->at("encrypted"), plist::Value(true));
}

TEST(DiskImageControllerShared, IsOneInstanceThatRunsTheInstalledTool) {
  // shared() must return the same object every time, point at MacOS/hdiutil, and start with no
  // known images.
  DiskImageController& shared = DiskImageController::shared();
  EXPECT_EQ(&shared, &DiskImageController::shared());
  EXPECT_EQ(DiskImageController::installedToolPath().filename(), "hdiutil");
  EXPECT_EQ(DiskImageController::installedToolPath().parent_path().filename(), "MacOS");
  EXPECT_TRUE(shared.knownDiskImages().empty());
  EXPECT_EQ(shared.findDiskImage(plist::Url::fileUrl("/tmp/x.img")), nullptr);
}
